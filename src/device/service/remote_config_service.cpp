/*
 * Publishes a values document over GET and stores posted analytics batches as lines of JSON. Both
 * handlers share one Endpoints object, whose mutex guards the cached answer, the file signature
 * and the counters. A GET checks the file's signature first and reads and parses the file only
 * when it differs, then answers from the cached text. A POST is bounded, parsed and stamped
 * outside the lock, then appended and synced under it before the client gets its 200.
 */
#include "device/service/remote_config_service.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "device/atomic_file.h"
#include "log/log.h"

namespace kh::device {
namespace {

using nlohmann::json;

constexpr const char* kEventsFileName = "events.jsonl";

// What tells one version of the values file from the next.
struct FileSignature {
  // A default signature stands for a missing file, so two checks that both find nothing compare
  // equal.
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  // Device and inode are compared too, so a file renamed into place normally counts as new even
  // with the same size and time.
  off_t size = 0;
  std::int64_t modifiedNanos = 0;
  bool operator==(const FileSignature&) const = default;
};

// Any stat failure, not just a missing file, gives the default signature. A time of 2 s and 5 ns
// becomes 2,000,000,005.
FileSignature signatureOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return {true, info.st_dev, info.st_ino, info.st_size,
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

void replyJson(httplib::Response& response, int status, const json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

class Endpoints final : public RemoteConfigEndpoints {
 public:
  explicit Endpoints(RemoteConfigServiceOptions options) : options_(std::move(options)) {
    // Filled in once here, so receiveEvents can call the clock without testing it.
    if (!options_.nowMillis) {
      options_.nowMillis = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
      };
    }
  }

  RemoteConfigServiceStats stats() const override {
    std::lock_guard lock(mutex_);
    return stats_;
  }

  void serveValues(httplib::Response& response) {
    std::lock_guard lock(mutex_);
    refreshValues();
    // 503 is only for a file that exists when no version has ever been good. With no file at all,
    // the empty document goes out with 200.
    if (!haveGoodValues_ && seen_.exists) {
      replyJson(response, 503, {{"error", "no valid published values yet"}});
      return;
    }
    ++stats_.valuesServed;
    response.status = 200;
    response.set_content(servedBody_, "application/json");
  }

  void receiveEvents(const httplib::Request& request, httplib::Response& response,
                     const httplib::ContentReader& reader) {
    if (request.is_multipart_form_data()) {
      reject(response, 400, "expected a JSON body");
      return;
    }
    // Refuses a declared oversize before reading the body. A body without a declared length is
    // still bounded by the count in the reader below.
    if (request.get_header_value<std::uint64_t>("Content-Length") > kMaxEventBatchBytes) {
      reject(response, 413, "batch larger than 256 KiB");
      return;
    }
    std::string body;
    bool tooLarge = false;
    reader([&](const char* data, size_t length) {
      // Tested before appending, so the body never grows past the limit: with 200 KiB held, a 60
      // KiB piece stops the read, while exactly 256 KiB passes.
      if (body.size() + length > kMaxEventBatchBytes) {
        tooLarge = true;
        return false;
      }
      body.append(data, length);
      return true;
    });
    if (tooLarge) {
      reject(response, 413, "batch larger than 256 KiB");
      return;
    }
    std::string error;
    const auto batch = parseEventBatch(body, error);
    if (!batch) {
      reject(response, 400, error);
      return;
    }
    // Read once, so all events of a batch carry the same stamp.
    const std::int64_t received = options_.nowMillis();
    std::string lines;
    for (const auto& event : batch->events) {
      json line = eventToJson(event);
      line["received"] = received;
      if (!batch->clientId.empty()) line["client"] = batch->clientId;
      // dump() without an indent escapes line breaks inside strings, so each event stays on one
      // line.
      lines += line.dump();
      lines += '\n';
    }
    // Held across the write and the sync, so batches handled at the same time cannot mix their
    // lines.
    std::lock_guard lock(mutex_);
    if (!appendEvents(lines, error)) {
      kh::log::error("analytics: cannot store a batch", {{"reason", error}});
      // 500 tells the client to keep the events and try again.
      replyJson(response, 500, {{"error", "cannot store events"}});
      return;
    }
    ++stats_.batchesAccepted;
    stats_.eventsAccepted += batch->events.size();
    replyJson(response, 200, {{"accepted", batch->events.size()}});
  }

 private:
  // Takes mutex_ itself, so the caller must not hold it: std::mutex is not recursive.
  void reject(httplib::Response& response, int status, const std::string& reason) {
    {
      std::lock_guard lock(mutex_);
      ++stats_.batchesRejected;
    }
    kh::log::info("analytics: batch refused", {{"reason", reason}});
    replyJson(response, status, {{"error", reason}});
  }

  // Takes in a new version of the values file; the caller holds mutex_.
  void refreshValues() {
    const FileSignature now = signatureOf(options_.valuesFile);
    // checkedOnce_ matters on the first call, when a missing file already equals the default
    // seen_.
    if (now == seen_ && checkedOnce_) return;
    // Recorded before the file is read, so a bad version is counted and logged once, not on every
    // request. A change made after the stat shows up as a new signature on the next request.
    seen_ = now;
    checkedOnce_ = true;
    if (!now.exists) {
      if (haveGoodValues_) {
        kh::log::warn("remote config: values file is gone; serving the last good values",
                      {{"file", options_.valuesFile.string()}});
      } else {
        servedBody_ = encodeValuesDocument({});
      }
      return;
    }
    std::string text;
    std::string error;
    std::optional<RemoteValues> values;
    switch (readWholeFile(options_.valuesFile, kMaxValuesDocumentBytes, text)) {
      case ReadFileStatus::Ok:
        values = parseValuesDocument(text, error);
        break;
      case ReadFileStatus::TooLarge:
        error = "larger than 1 MiB";
        break;
      default:
        error = "cannot be read";
        break;
    }
    // Every failure above leaves values unset and ends here, with servedBody_ untouched.
    if (!values) {
      ++stats_.valuesFileRejected;
      kh::log::error(haveGoodValues_
                         ? "remote config: values file rejected; serving the last good values"
                         : "remote config: values file rejected; no values to serve yet",
                     {{"file", options_.valuesFile.string()}, {"reason", error}});
      return;
    }
    ++stats_.valuesFileLoads;
    haveGoodValues_ = true;
    // Clients get the parsed values encoded again, not the bytes of the file.
    servedBody_ = encodeValuesDocument(*values);
    kh::log::info("remote config: published values loaded",
                  {{"file", options_.valuesFile.string()}, {"values", values->size()}});
  }

  // Appends the lines and syncs them; the caller holds mutex_. A folder that cannot be created
  // shows up as a failed open.
  bool appendEvents(const std::string& lines, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(options_.eventsFolder, ec);
    const std::filesystem::path path = options_.eventsFolder / kEventsFileName;
    // Opened anew for each batch, so if the file is renamed away the next batch starts a fresh
    // one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd < 0) {
      error = path.string() + ": " + std::strerror(errno);
      return false;
    }
    const char* data = lines.data();
    std::size_t left = lines.size();
    bool ok = true;
    // A write may take only part: if 600 of 1000 bytes go out, data moves on by 600 and left
    // becomes 400.
    while (left > 0 && ok) {
      const ssize_t written = ::write(fd, data, left);
      // An interrupted write took nothing, so it is repeated with ok still true.
      if (written < 0 && errno == EINTR) continue;
      ok = written > 0;
      if (ok) {
        data += written;
        left -= static_cast<std::size_t>(written);
      }
    }
    ok = ok && ::fsync(fd) == 0;
    // errno is read before close, which could overwrite it.
    if (!ok) error = path.string() + ": " + std::strerror(errno);
    ::close(fd);
    return ok;
  }

  // Unchanged after construction and so read without the lock; nowMillis may be called from
  // several threads at once.
  RemoteConfigServiceOptions options_;
  // Guards all the members below; mutable so that the const stats() can lock it.
  mutable std::mutex mutex_;
  RemoteConfigServiceStats stats_;
  FileSignature seen_;
  bool checkedOnce_ = false;
  // Never goes back to false: once a version was good, its values are served until a newer good
  // one replaces them.
  bool haveGoodValues_ = false;
  std::string servedBody_ = encodeValuesDocument({});
};

}  // namespace

std::shared_ptr<RemoteConfigEndpoints> mountRemoteConfigEndpoints(
    httplib::Server& server, const RemoteConfigServiceOptions& options) {
  auto endpoints = std::make_shared<Endpoints>(options);
  server.Get(kRemoteConfigValuesPath,
             [endpoints](const httplib::Request&, httplib::Response& response) {
               endpoints->serveValues(response);
             });
  // The overload with a content reader leaves reading the body to the handler, which lets
  // receiveEvents stop an oversized one early.
  server.Post(kAnalyticsEventsPath,
              [endpoints](const httplib::Request& request, httplib::Response& response,
                          const httplib::ContentReader& reader) {
                endpoints->receiveEvents(request, response, reader);
              });
  return endpoints;
}

}  // namespace kh::device

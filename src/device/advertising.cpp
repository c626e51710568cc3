/*
 * Implements two advertising services with the same calls: one shows advertisements described in a
 * local ads.json, the other answers each request with a fixed failure reason. In the first,
 * initialising reads the file, loading reserves an advertisement for a format, showing moves it to
 * the screen and closing ends it. Results go to the handlers through the post function given at
 * construction, while file problems are reported directly during the read. One advertisement at
 * most is on screen, whatever its format.
 */
#include "device/advertising.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "device/atomic_file.h"

namespace kh::device {

namespace {

// Indexed by the value of AdFormat, so the order must match the enum. The same names are what
// "formats" in ads.json must contain.
constexpr std::string_view kFormatNames[kAdFormatCount] = {"app_open", "interstitial", "rewarded"};

bool isColour(const std::string& text) {
  // Seven characters exactly: "#1aF09c" passes, the short form "#fff" does not.
  if (text.size() != 7 || text[0] != '#') return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Posts `handler(args...)` when there is a handler.
template <typename Handler, typename... Args>
void postEvent(const AdvertisingService::PostFunction& post, const Handler& handler, Args... args) {
  if (!handler) return;
  // Handler and arguments are captured by value, so a queued call still works after setEvents
  // replaces the handlers. Pass owning strings, not views, or the text may be gone when the call
  // runs.
  post([handler, args...] { handler(args...); });
}

}  // namespace

std::string_view adFormatName(AdFormat format) {
  return kFormatNames[static_cast<int>(format)];
}

std::optional<AdFormat> adFormatFromName(std::string_view name) {
  for (int i = 0; i < kAdFormatCount; ++i)
    if (kFormatNames[i] == name) return static_cast<AdFormat>(i);
  return std::nullopt;
}

HouseAdvertisingService::HouseAdvertisingService(std::filesystem::path folder, PostFunction post,
                                                 ProblemHandler onProblem)
    : folder_(std::move(folder)), post_(std::move(post)), onProblem_(std::move(onProblem)) {
  // Tests the member, since the parameter has already been moved from.
  if (!post_) throw std::invalid_argument("HouseAdvertisingService needs a post function");
}

void HouseAdvertisingService::initialise(InitialisedHandler done) {
  std::optional<std::string> error;
  // After a success the file is not read again and `done` simply hears success; after a failure
  // the next call tries again.
  if (!initialised_) {
    error = readAds();
    initialised_ = !error;
  }
  postEvent(post_, done, !error, error.value_or(""));
}

void HouseAdvertisingService::setEvents(AdFormat format, AdEvents events) {
  slot(format).events = std::move(events);
}

void HouseAdvertisingService::load(AdFormat format) {
  auto& s = slot(format);
  if (!initialised_) {
    postEvent(post_, s.events.loadFailed, std::string("the service has not started"));
    return;
  }
  // A format that already holds an advertisement keeps it, and `loaded` is posted again.
  if (!s.loaded) {
    // Takes turns, with a separate position per format. With three advertisements and `next` at 3,
    // the search starts at 3 % 3 = 0 and tries each once. An empty list skips the loop, so there
    // is no division by zero.
    for (std::size_t tried = 0; tried < ads_.size() && !s.loaded; ++tried) {
      const std::size_t index = (s.next + tried) % ads_.size();
      const auto& formats = ads_[index].formats;
      if (std::find(formats.begin(), formats.end(), format) != formats.end()) {
        s.loaded = index;
        s.next = index + 1;
      }
    }
  }
  if (s.loaded) {
    postEvent(post_, s.events.loaded);
  } else {
    postEvent(post_, s.events.loadFailed,
              "no house advertisement of the format " + std::string(adFormatName(format)));
  }
}

bool HouseAdvertisingService::isLoaded(AdFormat format) const {
  return slots_[static_cast<int>(format)].loaded.has_value();
}

void HouseAdvertisingService::show(AdFormat format, std::string_view placement) {
  auto& s = slot(format);
  if (showing_) {
    postEvent(post_, s.events.openFailed, std::string("another advertisement is on screen"));
    return;
  }
  if (!s.loaded) {
    postEvent(post_, s.events.openFailed,
              "no " + std::string(adFormatName(format)) + " advertisement is loaded");
    return;
  }
  // Moves the index from the slot to the screen, so this format must be loaded again before its
  // next show.
  showing_ = s.loaded;
  showingFormat_ = format;
  s.loaded.reset();
  spdlog::info("advertising: showing {} '{}' at '{}'", adFormatName(format), ads_[*showing_].id,
               placement);
  postEvent(post_, s.events.opened);
}

std::optional<HouseAd> HouseAdvertisingService::showing() const {
  if (!showing_) return std::nullopt;
  return ads_[*showing_];
}

void HouseAdvertisingService::close() {
  if (!showing_) return;
  // Cleared before anything is posted, so a handler that asks for the next advertisement is not
  // refused because of this one.
  showing_.reset();
  const auto& events = slot(showingFormat_).events;
  // The reward is posted ahead of `closed`, so a listener can count on that order.
  if (showingFormat_ == AdFormat::Rewarded) postEvent(post_, events.rewarded);
  postEvent(post_, events.closed);
}

// Reads ads.json into ads_; the reason when no advertisement can be shown. A malformed entry is
// reported and skipped.
std::optional<std::string> HouseAdvertisingService::readAds() {
  const auto path = folder_ / "ads.json";
  const auto name = path.string();
  // Reports the problem and also returns it, so each early exit is a single statement.
  auto fail = [&](std::string detail) {
    report(name + ": " + detail);
    return std::optional<std::string>(name + ": " + detail);
  };
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return fail("missing or not a file");
  // Checked before reading, so an oversized file never reaches memory.
  if (std::filesystem::file_size(path, error) > kMaxFileBytes || error)
    return fail("larger than " + std::to_string(kMaxFileBytes) + " bytes or unreadable");
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (!in) return fail("could not be read");
  // The last argument turns off exceptions: bad JSON comes back as a discarded value, tested next.
  const auto document = nlohmann::json::parse(buffer.str(), nullptr, false);
  if (document.is_discarded() || !document.is_object() || !document.contains("ads") ||
      !document["ads"].is_array())
    return fail("not a JSON object with an array \"ads\"");

  std::vector<HouseAd> ads;
  std::size_t position = 0;
  for (const auto& entry : document["ads"]) {
    // Counts from 0 and includes skipped entries, so the second entry in the file is
    // "advertisement 1".
    const std::string where = name + ": advertisement " + std::to_string(position++);
    // The limit is in bytes, so accented letters use up more than one. `out` may be filled even
    // when the result is false; the whole entry is dropped then.
    auto text = [&](const char* key, std::size_t maxBytes, std::string& out) {
      if (!entry.is_object() || !entry.contains(key) || !entry[key].is_string()) return false;
      out = entry[key].get<std::string>();
      return out.size() <= maxBytes && isValidUtf8(out);
    };
    HouseAd ad;
    // Text and action must be present but may be empty; the title may not.
    bool ok = text("id", 64, ad.id) && isSafeFileStem(ad.id) && text("title", 80, ad.title) &&
              !ad.title.empty() && text("text", 400, ad.text) && text("action", 40, ad.action) &&
              text("background", 7, ad.background) && isColour(ad.background) &&
              text("accent", 7, ad.accent) && isColour(ad.accent);
    // Optional, but a motif that is present and invalid rejects the entry.
    if (ok && entry.contains("motif")) ok = text("motif", 32, ad.motif);
    if (ok) {
      ok = entry.contains("formats") && entry["formats"].is_array() && !entry["formats"].empty();
      for (const auto& format : ok ? entry["formats"] : nlohmann::json::array()) {
        const auto parsed =
            format.is_string() ? adFormatFromName(format.get<std::string>()) : std::nullopt;
        // One unknown format rejects the whole advertisement, not just that format.
        if (!parsed) {
          ok = false;
          break;
        }
        ad.formats.push_back(*parsed);
      }
    }
    if (!ok) {
      report(where +
             ": needs an id, a title, text, action, colours #RRGGBB and known formats; "
             "skipped");
      continue;
    }
    ads.push_back(std::move(ad));
  }
  if (ads.empty()) return fail("holds no usable advertisement");
  // Replaced only once at least one entry passed, so a failed read leaves the list as it was.
  ads_ = std::move(ads);
  return std::nullopt;
}

// The handler is called at once, inside initialise, not posted like the events. The detail is
// logged before it is moved into the problem.
void HouseAdvertisingService::report(std::string detail) {
  spdlog::warn("advertising: {}", detail);
  AdvertisingProblem problem{(folder_ / "ads.json").string(), std::move(detail)};
  problems_.push_back(problem);
  if (onProblem_) onProblem_(problem);
}

FailingAdvertisingService::FailingAdvertisingService(std::string reason, PostFunction post)
    : reason_(std::move(reason)), post_(std::move(post)) {
  if (!post_) throw std::invalid_argument("FailingAdvertisingService needs a post function");
}

void FailingAdvertisingService::initialise(InitialisedHandler done) {
  postEvent(post_, done, false, reason_);
}

void FailingAdvertisingService::setEvents(AdFormat format, AdEvents events) {
  // Of the stored handlers only `loadFailed` and `openFailed` are ever posted here.
  events_[static_cast<int>(format)] = std::move(events);
}

void FailingAdvertisingService::load(AdFormat format) {
  postEvent(post_, events_[static_cast<int>(format)].loadFailed, reason_);
}

void FailingAdvertisingService::show(AdFormat format, std::string_view) {
  postEvent(post_, events_[static_cast<int>(format)].openFailed, reason_);
}

}  // namespace kh::device

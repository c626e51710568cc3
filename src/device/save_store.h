#pragma once
// The device's key-value save store: typed values in named store files inside one folder.
//
// Every save writes its store file through at once (atomic replacement), so nothing saved is
// lost when the process stops, normally or not. Reads come from memory; each file is read on
// first use. Files carry a CRC-32 of their values; a file that fails it, or does not parse, is
// corrupt: reported, kept aside as <file>.corrupt, and its readable values written back.
// A file that cannot be read at all (no descriptors left, no permission, a FIFO or folder in
// its place) is not corrupt: it is reported and left untouched, its keys read as missing, and
// saves to it are refused (false) rather than replace it with only the keys saved since. Each
// later use tries the read again, so a passing error loses nothing. Opening never blocks.
// One SaveStore per folder: two stores on the same folder do not see each other.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kh::device {

struct SaveStoreProblem {
  enum class Kind {
    CorruptFile,      // unreadable or malformed; its readable values are kept, the rest missing
    WriteFailed,      // the value is kept in memory and written again by the next save or flush
    ReadFailed,       // could not be read: left in place, saves to it refused until it reads
    InvalidFileName,  // not a safe name: nothing is read or written
    InvalidValue,     // key or value refused (bad UTF-8, too long, not a finite float)
  };
  Kind kind = Kind::CorruptFile;
  std::string file;  // store file name as the caller gave it ("" for the default file)
  std::string detail;
};

class SaveStore {
 public:
  using ProblemHandler = std::function<void(const SaveStoreProblem&)>;
  using Value = std::variant<bool, std::int32_t, float, std::string>;

  // Store file names: "" is the default file; others are 1 to 64 of [A-Za-z0-9_-].
  static constexpr std::string_view kDefaultFile = "";
  static constexpr std::size_t kMaxKeyBytes = 256;
  static constexpr std::size_t kMaxStringBytes = 64 * 1024;

  // `onProblem` is called once per problem (a corrupt file is reported once, then replaced).
  explicit SaveStore(std::filesystem::path folder, ProblemHandler onProblem = {});
  ~SaveStore();  // writes again whatever a failed save left unwritten
  SaveStore(const SaveStore&) = delete;
  SaveStore& operator=(const SaveStore&) = delete;

  // Saves return false when the value could not be stored on disk (or was refused).
  bool saveBool(std::string_view key, bool value, std::string_view file = kDefaultFile);
  bool saveInt(std::string_view key, std::int32_t value, std::string_view file = kDefaultFile);
  bool saveFloat(std::string_view key, float value, std::string_view file = kDefaultFile);
  bool saveString(std::string_view key, std::string_view value,
                  std::string_view file = kDefaultFile);

  // A missing key, or a key holding another type (an int read as float), returns `fallback`.
  bool loadBool(std::string_view key, bool fallback, std::string_view file = kDefaultFile);
  std::int32_t loadInt(std::string_view key, std::int32_t fallback,
                       std::string_view file = kDefaultFile);
  float loadFloat(std::string_view key, float fallback, std::string_view file = kDefaultFile);
  std::string loadString(std::string_view key, std::string_view fallback,
                         std::string_view file = kDefaultFile);

  // True when the key holds a value of any type.
  bool keyExists(std::string_view key, std::string_view file = kDefaultFile);

  // Writes files whose last write failed; true when nothing is left unwritten.
  bool flush();

  const std::filesystem::path& folder() const { return folder_; }
  const std::vector<SaveStoreProblem>& problems() const { return problems_; }
  // Where a store file lives; none for an unsafe name.
  std::optional<std::filesystem::path> pathOf(std::string_view file) const;

 private:
  struct StoreFile {
    std::map<std::string, Value, std::less<>> values;
    bool unwritten = false;
    bool loaded = false;  // its file was read (or found missing); false after a read failure
  };

  StoreFile* open(std::string_view file);
  void read(std::string_view file, const std::filesystem::path& path, StoreFile& store);
  bool save(std::string_view key, Value value, std::string_view file);
  const Value* find(std::string_view key, std::string_view file);
  bool write(std::string_view file, StoreFile& store);
  void report(SaveStoreProblem::Kind kind, std::string_view file, std::string detail);

  std::filesystem::path folder_;
  ProblemHandler onProblem_;
  std::map<std::string, StoreFile, std::less<>> files_;
  std::vector<SaveStoreProblem> problems_;
};

}  // namespace kh::device

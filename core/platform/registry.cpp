/*
 * Emulates registry reads and writes on a JSON file. Each access takes the folder's lock through
 * Locked, loads and checks the whole file into a Document, then looks up or alters values there; a
 * change is written back before the lock is released. Public writes and deletes first pass the
 * allow-list and the injected faults in checked_change, and report success to the observer.
 * Nothing is cached between calls, so the state held in memory is just the test hooks, guarded by
 * one mutex.
 */
#include "core/platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/files/fd.h"
#include "core/files/whole_file.h"
#include "core/state/storage.h"
#include "core/text/ascii.h"
#include "core/text/utf16.h"

namespace platform::registry {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr std::string_view kFileName = "registry.json";
constexpr std::string_view kLockName = "registry.lock";

std::string_view root_name(Root r) { return r == Root::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE"; }

std::error_code errc(std::errc e) { return std::make_error_code(e); }

struct Fault {
  Root root;
  std::string key;
  std::string name;
  std::errc error;
  std::optional<unsigned> times;  // none: every write
};
// Guards both the fault list and the observer below.
std::mutex g_faults_mu;
std::vector<Fault> g_faults;
std::function<void()> g_write_observer;

std::optional<std::errc> fault_for(Root root, std::string_view key, std::string_view name) {
  std::lock_guard lk(g_faults_mu);
  // The first matching entry that is not used up wins. An empty `times` compares unequal to 0, so
  // such a fault stays in force; with times = 2 two calls fail, leaving 1 and then 0, and the
  // third passes over the entry.
  for (Fault& f : g_faults)
    if (f.root == root && text::ascii_iequal(f.key, key) && text::ascii_iequal(f.name, name) && f.times != 0u) {
      if (f.times) --*f.times;
      return f.error;
    }
  return std::nullopt;
}

void observe_write() {
  // Copied under the mutex but called outside it, so that an observer may itself write to the
  // store or change the hooks without deadlocking on the mutex.
  std::function<void()> observer;
  {
    std::lock_guard lk(g_faults_mu);
    observer = g_write_observer;
  }
  if (observer) observer();
}

// Either letter case reads (a hand-edited file may use capitals); hex_bytes writes lower case.
std::optional<std::string> from_hex(std::string_view hex) {
  // Two digits make one byte: "0A" gives 0 * 16 + 10 = 10. An odd length or any other character
  // rejects the whole string, while empty text gives an empty value.
  if (hex.size() % 2) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// The store file: {"HKEY_CURRENT_USER": {<key>: {<value name>: {"type": n, "data": hex}}}, ...}.
// Keys and names keep the letter case they were first written with.
class Document {
 public:
  // A missing file is an empty store, but one that is unreadable, malformed or of the wrong shape
  // is an error, so that change() does not overwrite it with a nearly empty document. The shape is
  // checked down to each value here, which lets get() convert without checks of its own.
  static std::expected<Document, std::error_code> load(const fs::path& file) {
    Document d;
    auto bytes = files::read_whole(file);
    if (!bytes) {
      if (bytes.error() == std::errc::no_such_file_or_directory) return d;
      return std::unexpected(bytes.error());
    }
    // The last argument turns off exceptions; malformed text, an empty file included, comes back
    // as a discarded value.
    d.json_ = ordered_json::parse(*bytes, nullptr, false);
    if (d.json_.is_discarded() || !d.json_.is_object()) return std::unexpected(errc(std::errc::illegal_byte_sequence));
    for (auto&& [root, keys] : d.json_.items()) {
      if (!keys.is_object()) return std::unexpected(errc(std::errc::illegal_byte_sequence));
      for (auto&& [key, values] : keys.items()) {
        if (!values.is_object()) return std::unexpected(errc(std::errc::illegal_byte_sequence));
        for (auto&& [name, v] : values.items()) {
          // contains() has to come before each [] because on a mutable object [] would insert a
          // missing member as null.
          if (!v.is_object() || !v.contains("type") || !v["type"].is_number_unsigned() || !v.contains("data") ||
              !v["data"].is_string())
            return std::unexpected(errc(std::errc::illegal_byte_sequence));
          auto bytes = from_hex(v["data"].get_ref<const std::string&>());
          if (!bytes) return std::unexpected(errc(std::errc::illegal_byte_sequence));
          // Held in the written form, so that the next write of the file is lower case throughout.
          v["data"] = hex_bytes(*bytes);
        }
      }
    }
    return d;
  }

  std::optional<Value> get(Root root, std::string_view key, std::string_view name) const {
    const ordered_json* keys = find(json_, root_name(root));
    const ordered_json* values = keys ? find(*keys, key) : nullptr;
    const ordered_json* v = values ? find(*values, name) : nullptr;
    if (!v) return std::nullopt;
    // The dereference relies on load() having decoded each "data" once and on set() writing
    // through hex_bytes.
    return Value{(*v)["type"].get<std::uint32_t>(), *from_hex((*v)["data"].get<std::string>())};
  }

  void set(Root root, std::string_view key, std::string_view name, const Value& value) {
    ordered_json& keys = slot(json_, root_name(root));
    ordered_json& values = slot(keys, key);
    // An existing name keeps its spelling: setting "V0" where "v0" is stored replaces the content
    // of "v0" and adds no second entry.
    slot(values, name) = ordered_json{{"type", value.type}, {"data", hex_bytes(value.bytes)}};
  }

  bool erase(Root root, std::string_view key, std::string_view name) {
    ordered_json* keys = find(json_, root_name(root));
    ordered_json* values = keys ? find(*keys, key) : nullptr;
    if (!values) return false;
    for (auto it = values->begin(); it != values->end(); ++it)
      if (text::ascii_iequal(it.key(), name)) {
        // Erasing invalidates the iterator, so the loop must end here. The key's object stays even
        // when this was its last value.
        values->erase(it);
        return true;
      }
    return false;
  }

  std::string text() const { return json_.dump(1) + "\n"; }

 private:
  // A linear scan, since the JSON object's own lookup would compare letter case. The template
  // serves both const and mutable documents.
  template <class J>
  static J* find(J& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    for (auto it = obj.begin(); it != obj.end(); ++it)
      if (text::ascii_iequal(it.key(), key)) return &it.value();
    return nullptr;
  }
  static ordered_json& slot(ordered_json& obj, std::string_view key) {
    if (!obj.is_object()) obj = ordered_json::object();
    if (ordered_json* j = find(obj, key)) return *j;
    // ordered_json keeps its members in a vector, so an insertion may move the siblings. A
    // reference from an earlier slot() call on the same object must not be used after this.
    return obj[std::string(key)] = ordered_json::object();
  }

  ordered_json json_ = ordered_json::object();
};

// The store's folder with its lock held: shared for reads, exclusive for changes. The lock lives in
// a file of its own because the store file is replaced on every write.
class Locked {
 public:
  static std::expected<Locked, std::error_code> take(bool exclusive) {
    auto dir = store_dir();
    if (!dir) return std::unexpected(errc(std::errc::no_such_file_or_directory));
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return std::unexpected(ec);
    const fs::path lock = *dir / kLockName;
    // flock belongs to the open file, so this fresh descriptor also shuts out other threads of
    // this process. It follows that code holding a Locked must not take another one when either is
    // exclusive: it would wait for itself. O_CLOEXEC keeps the lock from passing to programs
    // started meanwhile, and O_NOFOLLOW refuses a symbolic link as the lock file.
    files::Fd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return std::unexpected(std::error_code(errno, std::generic_category()));
    while (::flock(fd.get(), exclusive ? LOCK_EX : LOCK_SH) != 0)
      if (errno != EINTR) return std::unexpected(std::error_code(errno, std::generic_category()));
    return Locked(std::move(fd), *dir / kFileName);
  }
  const fs::path& file() const { return file_; }

 private:
  Locked(files::Fd fd, fs::path file) : fd_(std::move(fd)), file_(std::move(file)) {}
  files::Fd fd_;
  fs::path file_;
};

std::expected<void, std::error_code> change(Root root, std::string_view key, std::string_view name,
                                            const std::optional<Value>& value) {
  // Exclusive from before the load until after the write. Were it taken only for the write, two
  // processes could read the same file and the later one would drop the other's change.
  auto locked = Locked::take(true);
  if (!locked) return std::unexpected(locked.error());
  auto doc = Document::load(locked->file());
  if (!doc) return std::unexpected(doc.error());
  if (value) {
    doc->set(root, key, name, *value);
  } else if (!doc->erase(root, key, name)) {
    // Nothing was removed, so the file is left as it is.
    return {};
  }
  files::AtomicWriteOptions options;
  options.temp = files::TempName::Unique;
  options.unique_tag = "registry";
  options.new_file_mode = 0600;
  auto written = files::write_atomic(locked->file(), doc->text(), options);
  if (!written) return std::unexpected(written.error().cause);
  return {};
}

std::expected<void, std::error_code> checked_change(Root root, std::string_view key, std::string_view name,
                                                    const std::optional<Value>& value) {
  // The allow-list comes first, so a refused key does not use up a counted fault. The fault comes
  // before change(), so an injected failure leaves the file untouched.
  if (!writable_key(root, key)) return std::unexpected(errc(std::errc::permission_denied));
  if (auto f = fault_for(root, key, name)) return std::unexpected(errc(*f));
  auto changed = change(root, key, name, value);
  if (changed) observe_write();
  return changed;
}

}  // namespace

std::optional<fs::path> store_dir() {
  // Read on each call, so a changed variable takes effect at the next access. An empty variable
  // counts as unset.
  if (const char* env = std::getenv("KORVANE_REGISTRY_DIR"); env && *env) return fs::path(env);
  auto data = state::data_dir();
  if (!data) return std::nullopt;
  return *data / "registry";
}

bool writable_key(Root root, std::string_view key) {
  if (root != Root::CurrentUser) return false;
  for (std::string_view k : {"Environment", "Software\\TortoiseGit", "Software\\TortoiseGit\\Colors",
                             "Software\\TortoiseGitMerge", "Software\\TortoiseGitMerge\\Colors"})
    if (text::ascii_iequal(k, key)) return true;
  return false;
}

std::expected<void, std::error_code> open_store() {
  auto locked = Locked::take(false);
  if (!locked) return std::unexpected(locked.error());
  auto doc = Document::load(locked->file());
  if (!doc) return std::unexpected(doc.error());
  return {};
}

std::expected<std::optional<Value>, std::error_code> read_value(Root root, std::string_view key,
                                                                std::string_view name) {
  auto locked = Locked::take(false);
  if (!locked) return std::unexpected(locked.error());
  auto doc = Document::load(locked->file());
  if (!doc) return std::unexpected(doc.error());
  return doc->get(root, key, name);
}

std::expected<std::vector<std::optional<Value>>, std::error_code> read_values(Root root,
                                                                              std::span<const ValueRef> refs) {
  auto locked = Locked::take(false);
  if (!locked) return std::unexpected(locked.error());
  auto doc = Document::load(locked->file());
  if (!doc) return std::unexpected(doc.error());
  // Holds one entry for each ref, with nullopt for a missing value, so the caller can match
  // results by position.
  std::vector<std::optional<Value>> out;
  out.reserve(refs.size());
  for (const ValueRef& r : refs) out.push_back(doc->get(root, r.key, r.name));
  return out;
}

std::expected<void, std::error_code> write_value(Root root, std::string_view key, std::string_view name,
                                                 const Value& value) {
  return checked_change(root, key, name, value);
}

std::expected<void, std::error_code> delete_value(Root root, std::string_view key, std::string_view name) {
  return checked_change(root, key, name, std::nullopt);
}

void fail_writes_for_tests(Root root, std::string_view key, std::string_view name, std::errc error) {
  std::lock_guard lk(g_faults_mu);
  g_faults.push_back({root, std::string(key), std::string(name), error, std::nullopt});
}

void fail_writes_for_tests(Root root, std::string_view key, std::string_view name, std::errc error, unsigned times) {
  std::lock_guard lk(g_faults_mu);
  g_faults.push_back({root, std::string(key), std::string(name), error, times});
}

void set_write_observer_for_tests(std::function<void()> observer) {
  std::lock_guard lk(g_faults_mu);
  g_write_observer = std::move(observer);
}

void clear_write_faults_for_tests() {
  std::lock_guard lk(g_faults_mu);
  // The write observer stays; it is removed by setting an empty function.
  g_faults.clear();
}

std::expected<void, std::error_code> seed_for_tests(Root root, std::string_view key, std::string_view name,
                                                    const Value& value) {
  // Goes straight to change(), which skips the allow-list, the faults and the observer.
  return change(root, key, name, value);
}

std::string hex_bytes(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type matters: a plain char may be negative from 0x80 up and would index before
  // the table. 0xCD gives 12 and 13, hence "cd".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string utf16_value_bytes(std::string_view utf8) {
  std::string out = text::utf16le_bytes(utf8);
  // "x" becomes the bytes 78 00 00 00, and an empty string still yields the two terminator bytes.
  out.append(2, '\0');
  return out;
}

}  // namespace platform::registry

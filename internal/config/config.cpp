/*
 * Moves the settings between "config.toml" and the process-wide globals. Text is decoded into a
 * record that starts at zero, the record is merged with the globals in both directions, and a
 * filled record can be encoded and put in the file's place. The root folder must be set first,
 * since the file's path is built from it on each call. The public functions that touch the file or
 * apply a text take one mutex and then call helpers ending in "Locked", which expect it to be
 * held. Apply itself takes no lock.
 */
#include "internal/config/config.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <toml++/toml.h>

#include "internal/config/toml_text.h"
#include "internal/files/files.h"

namespace bd::config {
namespace {

namespace fs = std::filesystem;

// Serialises the read-merge-write sequences of the configuration file, so two
// settings saves never interleave their merges or their writes.
std::mutex& FileMutex() {
  // Built on the first call, so the mutex is ready even for a caller that runs during static
  // initialisation. It is not recursive: code that holds it must call the "Locked" helpers, as the
  // public functions would wait for it forever.
  static std::mutex mu;
  return mu;
}

std::string ErrnoText(int err) { return std::strerror(err); }

// The configuration is a few kB; far more is no configuration.
constexpr uint64_t kConfigFileLimit = uint64_t{1} << 20;

perror::Result<std::string> ReadWhole(const std::string& path) {
  auto bytes = files::Current().Read(path, kConfigFileLimit);
  if (!bytes) return perror::Fail(bytes.error());
  return std::string(bytes->begin(), bytes->end());
}

// Writes `text` to a temporary file beside `path` (mode 0600, it holds the
// admin key), flushes it to disk and renames it over `path`: a failure at any
// point leaves the old file as it was.
perror::Result<> WriteReplace(const std::string& path, const std::string& text) {
  // The same folder means the same file system, which rename needs to swap the files in one step.
  // The name is fixed, so callers must hold FileMutex or two writers would share one temporary
  // file.
  const std::string tmp = path + ".tmp";
  // O_TRUNC empties a leftover from an interrupted run. The mode given here counts only for a
  // newly created file, so fchmod sets it for a leftover too.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return perror::FailPlain("open " + tmp + ": " + ErrnoText(errno));
  ::fchmod(fd, 0600);
  size_t done = 0;
  // write may take only part of the text, or be interrupted by a signal before taking any, so the
  // loop goes on from `done` until all is written.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Kept first, because close and unlink may overwrite errno before the message is built.
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return perror::FailPlain("write " + tmp + ": " + ErrnoText(err));
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return perror::FailPlain("sync " + tmp + ": " + ErrnoText(err));
  }
  // Comes after the flush: renaming first could, after a crash, leave the final name on a file
  // whose contents never reached the disk.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return perror::FailPlain("rename " + tmp + ": " + ErrnoText(err));
  }
  return {};
}

// --- decoding ------------------------------------------------------------

struct Decoder {
  // Held by reference, so the table must outlive the decoder.
  const toml::table& table;
  // The first error stays: once it is set, the later calls change nothing, so a caller can read a
  // whole row of keys and check once at the end.
  std::string error;

  // A missing key leaves `out` as it was, and a float such as 3.0 is refused. `lo` and `hi` must
  // fit T, because the cast at the end does not check: with a 16-bit T, 70000 would otherwise turn
  // into 4464.
  template <class T>
  void Int(const char* key, T& out, int64_t lo, int64_t hi) {
    const toml::node* n = table.get(key);
    if (!n || !error.empty()) return;
    const auto* v = n->as_integer();
    if (!v) {
      error = std::string("toml: cannot decode \"") + key + "\": expected an integer";
      return;
    }
    int64_t x = v->get();
    if (x < lo || x > hi) {
      error = std::string("toml: value of \"") + key + "\" is out of range: " + std::to_string(x);
      return;
    }
    out = static_cast<T>(x);
  }
  void Text(const char* key, std::string& out) {
    const toml::node* n = table.get(key);
    if (!n || !error.empty()) return;
    const auto* v = n->as_string();
    if (!v) {
      error = std::string("toml: cannot decode \"") + key + "\": expected a string";
      return;
    }
    out = v->get();
  }
  // There is no conversion: a 1 or a "true" in quotes is an error.
  void Bool(const char* key, bool& out) {
    const toml::node* n = table.get(key);
    if (!n || !error.empty()) return;
    const auto* v = n->as_boolean();
    if (!v) {
      error = std::string("toml: cannot decode \"") + key + "\": expected a boolean";
      return;
    }
    out = v->get();
  }
  void List(const char* key, std::optional<Texts>& out) {
    const toml::node* n = table.get(key);
    if (!n || !error.empty()) return;
    const auto* arr = n->as_array();
    if (!arr) {
      error = std::string("toml: cannot decode \"") + key + "\": expected an array";
      return;
    }
    // Collected aside, so a wrong element part way through leaves `out` unset. An empty array
    // still reaches the end and gives an engaged, empty list.
    Texts items;
    for (const auto& e : *arr) {
      const auto* s = e.as_string();
      if (!s) {
        error = std::string("toml: cannot decode \"") + key + "\": expected an array of strings";
        return;
      }
      items.push_back(s->get());
    }
    out = std::move(items);
  }
};

// Touches no global. Keys that are not asked for here are ignored, and missing ones keep the zero,
// empty or unset value that the merge functions read as "not given".
perror::Result<RConfig> Decode(const std::string& text) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return perror::FailPlain(std::string(e.description()));
  } catch (const std::exception& e) {
    return perror::FailPlain(e.what());
  }
  RConfig c;
  Decoder top{root, {}};
  top.Text("title", c.Title);
  top.Text("help", c.Help);
  if (!top.error.empty()) return perror::FailPlain(top.error);
  // A file without [main] is valid and yields a record with nothing given there.
  if (const toml::node* n = root.get("main")) {
    const toml::table* main = n->as_table();
    if (!main) return perror::FailPlain("toml: cannot decode \"main\": expected a table");
    Decoder d{*main, {}};
    MainSection& m = c.Main;
    constexpr int64_t kMin = INT64_MIN, kMax = INT64_MAX;
    d.Int("http_timeout", m.HTTPTimeout, kMin, kMax);
    d.Text("domain", m.Domain);
    d.Int("max_notes_to_send", m.MaxNotesToSend, kMin, kMax);
    d.Text("export_background", m.ExportBackground);
    d.Text("brand_color", m.BrandColor);
    d.List("guardians", m.Guardians);
    d.List("private_kolvas", m.LocalKolvas);
    d.Text("protocol", m.ProtocolMode);
    d.Bool("serial_mode", m.SerialMode);
    d.Bool("http_mode", m.HTTPMode);
    d.Int("default_timeout_mult", m.DefaultTimeoutMult, kMin, kMax);
    d.Int("echo_timeout_mult", m.EchoTimeoutMult, kMin, kMax);
    d.Int("change_server_sn", m.ChangeServerSN, kMin, kMax);
    d.Bool("encryption_disabled", m.EncryptionDisabled);
    d.Bool("use_local_kolvas", m.UseLocalKolvas);
    d.Text("admin_key", m.AdminKey);
    // The only number with a real range, since its field has 16 bits; 65536 is an error here and
    // does not wrap to 0, which would mean "not given".
    d.Int("coin_id", m.CoinID, 0, 65535);
    if (!d.error.empty()) return perror::FailPlain(d.error);
  }
  return c;
}

// --- merging -------------------------------------------------------------

// A non-zero number replaces the setting; zero takes the setting's value.
void MergeInt(int64_t& field, std::atomic<int64_t>& global) {
  // Only zero counts as unset, so a negative number is taken. With the global at 3, a field of 0
  // becomes 3, while a field of 5 makes the global 5.
  if (field != 0) {
    global.store(field);
  } else {
    field = global.load();
  }
}

// Batch sizes and time-out multipliers are divided by or multiplied into
// time limits: a value below 1 is kept out of force like an unset one.
void MergePositive(int64_t& field, std::atomic<int64_t>& global) {
  // With the global at 100, a field of 0 or -20 becomes 100, so a later save writes the value in
  // force and not the refused one.
  if (field >= 1) {
    global.store(field);
  } else {
    field = global.load();
  }
}

void MergeText(std::string& field, Guarded<std::string>& global) {
  // Empty means "not given", so a text setting cannot be cleared through the file.
  if (!field.empty()) {
    global.set(field);
  } else {
    field = global.get();
  }
}

void MergeList(std::optional<Texts>& field, Guarded<Texts>& global) {
  // Tests whether the list was given, not whether it has items: an empty list in the file clears
  // the global, and only a missing key keeps it.
  if (field) {
    global.set(*field);
  } else {
    field = global.get();
  }
}

// A true/false setting always takes the file's value (false when missing).
void MergeBool(bool field, std::atomic<bool>& global) { global.store(field); }

void AppendKey(std::string& out, const char* key, const std::string& value_text) {
  out += "  ";
  out += key;
  out += " = ";
  out += value_text;
  out += '\n';
}

// An unset list and an empty one both give "[]", which reads back as a given, empty list. Apply
// fills unset lists beforehand, so a save keeps the list in force.
std::string ListText(const std::optional<Texts>& list) {
  std::string s = "[";
  if (list) {
    for (size_t i = 0; i < list->size(); ++i) {
      if (i) s += ", ";
      s += TomlQuote((*list)[i]);
    }
  }
  s += "]";
  return s;
}

const char* BoolText(bool b) { return b ? "true" : "false"; }

// Title and help have no globals, so a default file always gets these fixed texts. The empty
// domain is filled from DEFAULT_DOMAIN when the file is read back.
RConfig RecordFromGlobals() {
  RConfig c;
  c.Title = "Brisel Desktop";
  c.Help = kHelpContact;
  MainSection& m = c.Main;
  m.HTTPTimeout = HTTP_TIMEOUT.load();
  m.Domain = "";  // written empty: the domain stays the built-in one
  m.MaxNotesToSend = MAX_NOTES_TO_SEND.load();
  m.ExportBackground = EXPORT_BACKGROUND.get();
  m.BrandColor = BRAND_COLOR.get();
  m.Guardians = Guardians.get();
  m.LocalKolvas = LocalKolvas.get();
  m.ProtocolMode = PROTOCOL_MODE.get();
  m.SerialMode = SERIAL_MODE.load();
  m.HTTPMode = HTTP_MODE.load();
  m.DefaultTimeoutMult = DEFAULT_TIMEOUT_MULT.load();
  m.EchoTimeoutMult = ECHO_TIMEOUT_MULT.load();
  m.ChangeServerSN = PUBLIC_CHANGE_SN.load();
  m.EncryptionDisabled = ENCRYPTION_DISABLED.load();
  m.UseLocalKolvas = USE_LOCAL_KOLVAS.load();
  m.AdminKey = ADMIN_KEY.get();
  m.CoinID = COIN_ID.load();
  return c;
}

// The caller holds FileMutex.
perror::Result<> SaveDefaultConfigLocked() {
  return WriteReplace(GetConfigPath(), EncodeConfig(RecordFromGlobals()));
}

// The caller holds FileMutex. Decoding finishes before the first global is written, and the
// returned record has its gaps filled by Apply.
perror::Result<RConfig> ApplyStringLocked(const std::string& text) {
  auto decoded = Decode(text);
  if (!decoded) return perror::Fail(decoded.error());
  Apply(*decoded);
  return decoded;
}

// Checks only the base folder; the joined folder is neither checked nor created here. An absolute
// `folder` would replace the base, as the path operator does.
perror::Result<> SetRoot(const std::string& home, const std::string& folder) {
  std::string base = home;
  if (!base.empty()) {
    std::error_code ec;
    (void)fs::status(base, ec);
    if (ec) return perror::FailPlain("stat " + base + ": " + ec.message());
  } else {
    auto h = UserHomeDir();
    if (!h) return perror::Fail(h.error());
    base = *h;
  }
  ROOT_PATH.set((fs::path(base) / folder).string());
  return {};
}

}  // namespace

// Gives "guardian1" to "guardian26" under the same domain. It runs while the globals are being
// initialised, so it must not depend on any of them.
Texts DefaultGuardians() {
  Texts g;
  for (int i = 1; i <= 26; ++i) g.push_back("guardian" + std::to_string(i) + ".brisel.invalid");
  return g;
}

perror::Result<std::string> UserHomeDir() {
  // A HOME that is set but empty counts as missing.
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
  // A return of 0 with `found` null means that the user has no entry, which is not an error of the
  // call itself.
  if (rc != 0 || !found || !pw.pw_dir) {
    return perror::FailPlain("user: unknown userid " + std::to_string(::getuid()));
  }
  // pw_dir points into `buf`, so the text is copied out before the buffer goes.
  return std::string(pw.pw_dir);
}

perror::Result<> SetRootPath(const std::string& home) { return SetRoot(home, TOPDIR.get()); }

perror::Result<> SetExactRootPath(const std::string& home, const std::string& folder) {
  return SetRoot(home, folder);
}

// While ROOT_PATH is still empty this is the relative "config.toml", in the current folder.
std::string GetConfigPath() { return (fs::path(ROOT_PATH.get()) / "config.toml").string(); }

// Each global is written by itself, so a thread reading during the merge may see some new values
// beside old ones.
void Apply(RConfig& c) {
  MainSection& m = c.Main;
  MergeInt(m.HTTPTimeout, HTTP_TIMEOUT);
  MergeText(m.Domain, DEFAULT_DOMAIN);
  MergeText(m.ExportBackground, EXPORT_BACKGROUND);
  MergeText(m.BrandColor, BRAND_COLOR);
  MergeText(m.ProtocolMode, PROTOCOL_MODE);
  MergePositive(m.MaxNotesToSend, MAX_NOTES_TO_SEND);
  MergeList(m.Guardians, Guardians);
  MergeList(m.LocalKolvas, LocalKolvas);
  MergePositive(m.EchoTimeoutMult, ECHO_TIMEOUT_MULT);
  MergePositive(m.DefaultTimeoutMult, DEFAULT_TIMEOUT_MULT);
  MergeInt(m.ChangeServerSN, PUBLIC_CHANGE_SN);
  MergeBool(m.EncryptionDisabled, ENCRYPTION_DISABLED);
  MergeBool(m.UseLocalKolvas, USE_LOCAL_KOLVAS);
  // A secret is not merged: the file's key (none when it is empty or
  // missing) is the one in force, so a key the user removed is neither
  // used nor written back.
  ADMIN_KEY.set(m.AdminKey);
  // Written out here because MergeInt takes only 64-bit fields; the rule is the same, zero keeps
  // the global.
  if (m.CoinID != 0) {
    COIN_ID.store(m.CoinID);
  } else {
    m.CoinID = COIN_ID.load();
  }
  MergeBool(m.SerialMode, SERIAL_MODE);
  MergeBool(m.HTTPMode, HTTP_MODE);
}

perror::Result<RConfig> ApplyString(const std::string& text) {
  std::lock_guard lock(FileMutex());
  return ApplyStringLocked(text);
}

perror::Result<RConfig> ReadApplyConfig() {
  std::lock_guard lock(FileMutex());
  const std::string path = GetConfigPath();
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (st.type() == fs::file_type::not_found) {
    // A new file is read back like any other below, so the first start and later ones take the
    // same path. The mutex is already held, hence the "Locked" form.
    if (auto saved = SaveDefaultConfigLocked(); !saved) {
      return perror::Fail(perror::ERROR_CONFIG_SAVE,
                          "Failed to save default config: " + saved.error().Text());
    }
  }
  auto text = ReadWhole(path);
  if (!text) {
    return perror::Fail(perror::ERROR_CONFIG_READ, "Failed to read config file: " + text.error().Text());
  }
  auto merged = ApplyStringLocked(*text);
  if (!merged) {
    return perror::Fail(perror::ERROR_CONFIG_PARSE, "Failed to parse config: " + merged.error().Text());
  }
  return merged;
}

perror::Result<> ApplySave(RConfig& c) {
  std::lock_guard lock(FileMutex());
  const std::string path = GetConfigPath();
  // The file is not created here: saving needs an existing configuration.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return perror::FailPlain("open " + path + ": " + ErrnoText(errno));
  ::close(fd);
  // Merging comes first because it fills the record's gaps, so the file gets the values in force
  // and no zeros. The globals keep the new values even if the write then fails.
  Apply(c);
  return WriteReplace(path, EncodeConfig(c));
}

perror::Result<> SaveDefaultConfig() {
  std::lock_guard lock(FileMutex());
  return SaveDefaultConfigLocked();
}

// The keys must match those in Decode, or a saved setting would be ignored on the next read. Title
// and help are written as the record has them, even when empty.
std::string EncodeConfig(const RConfig& c) {
  const MainSection& m = c.Main;
  std::string out;
  out += "title = " + TomlQuote(c.Title) + "\n";
  out += "help = " + TomlQuote(c.Help) + "\n";
  out += "\n[main]\n";
  AppendKey(out, "http_timeout", std::to_string(m.HTTPTimeout));
  AppendKey(out, "domain", TomlQuote(m.Domain));
  AppendKey(out, "max_notes_to_send", std::to_string(m.MaxNotesToSend));
  AppendKey(out, "export_background", TomlQuote(m.ExportBackground));
  AppendKey(out, "brand_color", TomlQuote(m.BrandColor));
  AppendKey(out, "guardians", ListText(m.Guardians));
  AppendKey(out, "private_kolvas", ListText(m.LocalKolvas));
  AppendKey(out, "protocol", TomlQuote(m.ProtocolMode));
  AppendKey(out, "serial_mode", BoolText(m.SerialMode));
  AppendKey(out, "http_mode", BoolText(m.HTTPMode));
  AppendKey(out, "default_timeout_mult", std::to_string(m.DefaultTimeoutMult));
  AppendKey(out, "echo_timeout_mult", std::to_string(m.EchoTimeoutMult));
  AppendKey(out, "change_server_sn", std::to_string(m.ChangeServerSN));
  AppendKey(out, "encryption_disabled", BoolText(m.EncryptionDisabled));
  AppendKey(out, "use_local_kolvas", BoolText(m.UseLocalKolvas));
  AppendKey(out, "admin_key", TomlQuote(m.AdminKey));
  AppendKey(out, "coin_id", std::to_string(m.CoinID));
  return out;
}

int64_t ScaleTimeout(int64_t baseMs, int64_t multPercent) {
  // The order matters: dividing first makes 39 % slightly less than 0.39, which gives 3899 for
  // 10000, while multiplying first would give 3900.
  const float t = static_cast<float>(multPercent) / 100.0f * static_cast<float>(baseMs);
  const int64_t ms = static_cast<int64_t>(t);
  // A multiplier of zero or below ends here too: 0 % of 10000 gives 1.
  return ms < 1 ? 1 : ms;
}

}  // namespace bd::config

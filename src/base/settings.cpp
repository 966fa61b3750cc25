#include "base/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "base/autostart.h"
#include "context/context.h"
#include "base/diag.h"
#include "base/unicode_text.h"

namespace brenvik {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

std::string_view after_capture_name(AfterCapture a) {
  switch (a) {
    case AfterCapture::Clipboard: return "clipboard";
    case AfterCapture::Save: return "save";
    case AfterCapture::Editor: break;
  }
  return "editor";
}

Settings make_default_settings() { return Settings{}; }

std::optional<fs::path> resolve_settings_path(const UserEnv& env) {
  auto config = resolve_config_dir(env);
  if (!config) return std::nullopt;
  return *config / std::string(kIdentifier) / std::string(kSettingsFileName);
}

std::optional<fs::path> resolve_settings_path() { return resolve_settings_path(process_user_env()); }

fs::path resolve_default_save_dir(const UserEnv& env) {
  if (auto pictures = resolve_pictures_dir(env)) return *pictures / "Screenshots";
  if (auto home = resolve_home_dir(env)) return *home / "Screenshots";
  return fs::path("Screenshots");
}

fs::path resolve_default_save_dir() { return resolve_default_save_dir(process_user_env()); }

// ---- reading ----

namespace {

enum class Kind { Text, Bool, AfterCapture, U8, U64 };

struct Field {
  std::string_view key;
  Kind kind;
  void* (*member)(Settings&);
};

template <auto M>
void* member_of(Settings& s) {
  return &(s.*M);
}

const Field kFields[] = {
    {"hotkey", Kind::Text, member_of<&Settings::hotkey>},
    {"fullscreenHotkey", Kind::Text, member_of<&Settings::fullscreenHotkey>},
    {"recordHotkey", Kind::Text, member_of<&Settings::recordHotkey>},
    {"saveDir", Kind::Text, member_of<&Settings::saveDir>},
    {"afterCapture", Kind::AfterCapture, member_of<&Settings::afterCapture>},
    {"copyOnSave", Kind::Bool, member_of<&Settings::copyOnSave>},
    {"autostart", Kind::Bool, member_of<&Settings::autostart>},
    {"cliTriggers", Kind::Bool, member_of<&Settings::cliTriggers>},
    {"filePrefix", Kind::Text, member_of<&Settings::filePrefix>},
    {"ffmpegPath", Kind::Text, member_of<&Settings::ffmpegPath>},
    {"welcomeShown", Kind::Bool, member_of<&Settings::welcomeShown>},
    {"annotationColor", Kind::Text, member_of<&Settings::annotationColor>},
    {"annotationStroke", Kind::U8, member_of<&Settings::annotationStroke>},
    {"checkUpdates", Kind::Bool, member_of<&Settings::checkUpdates>},
    {"autoUpdate", Kind::Bool, member_of<&Settings::autoUpdate>},
    {"updateCheckedAt", Kind::U64, member_of<&Settings::updateCheckedAt>},
    {"updateAvailable", Kind::Text, member_of<&Settings::updateAvailable>},
    {"lastVersion", Kind::Text, member_of<&Settings::lastVersion>},
};

const Field* find_field(std::string_view key) {
  for (const Field& f : kFields)
    if (f.key == key) return &f;
  return nullptr;
}

std::string type_name(const ojson& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return v.get<bool>() ? "boolean `true`" : "boolean `false`";
  if (v.is_number_float()) return "floating point `" + v.dump() + "`";
  if (v.is_number_unsigned()) return "integer `" + v.dump() + "`";
  if (v.is_number_integer()) return "integer `" + v.dump() + "`";
  if (v.is_string()) return "string " + v.dump();
  if (v.is_array()) return "a sequence";
  return "a map";
}

std::string mismatch(std::string_view key, const ojson& v, std::string_view expected) {
  return "invalid type for `" + std::string(key) + "`: " + type_name(v) + ", expected " + std::string(expected);
}

// A whole non-negative integer no larger than `max`, or a description of the fault.
Result<uint64_t> read_unsigned(std::string_view key, const ojson& v, uint64_t max, std::string_view what) {
  uint64_t n;
  if (v.is_number_unsigned()) {
    n = v.get<uint64_t>();
  } else if (v.is_number_integer() && v.get<int64_t>() >= 0) {
    n = static_cast<uint64_t>(v.get<int64_t>());
  } else if (v.is_number_integer()) {
    return err("invalid value for `" + std::string(key) + "`: integer `" + v.dump() + "`, expected " +
               std::string(what));
  } else {
    return err(mismatch(key, v, what));
  }
  if (n > max)
    return err("invalid value for `" + std::string(key) + "`: integer `" + v.dump() + "`, expected " +
               std::string(what));
  return n;
}

Result<void> read_field(const Field& f, const ojson& v, Settings& s) {
  void* m = f.member(s);
  switch (f.kind) {
    case Kind::Text:
      if (!v.is_string()) return err(mismatch(f.key, v, "a string"));
      *static_cast<std::string*>(m) = v.get<std::string>();
      return ok();
    case Kind::Bool:
      if (!v.is_boolean()) return err(mismatch(f.key, v, "a boolean"));
      *static_cast<bool*>(m) = v.get<bool>();
      return ok();
    case Kind::AfterCapture: {
      static constexpr std::string_view expected = "one of `editor`, `clipboard`, `save`";
      if (!v.is_string()) return err(mismatch(f.key, v, expected));
      const std::string& name = v.get_ref<const std::string&>();
      AfterCapture a;
      if (name == "editor") a = AfterCapture::Editor;
      else if (name == "clipboard") a = AfterCapture::Clipboard;
      else if (name == "save") a = AfterCapture::Save;
      else return err("unknown variant " + v.dump() + " for `" + std::string(f.key) + "`, expected " + std::string(expected));
      *static_cast<AfterCapture*>(m) = a;
      return ok();
    }
    case Kind::U8: {
      auto n = read_unsigned(f.key, v, 255, "u8");
      if (!n) return err(n.error());
      *static_cast<uint8_t*>(m) = static_cast<uint8_t>(*n);
      return ok();
    }
    case Kind::U64: {
      auto n = read_unsigned(f.key, v, UINT64_MAX, "u64");
      if (!n) return err(n.error());
      *static_cast<uint64_t*>(m) = *n;
      return ok();
    }
  }
  return ok();
}

}  // namespace

Result<Settings> settings_from_json(const ojson& object) {
  if (!object.is_object()) return err("invalid type: " + type_name(object) + ", expected a settings object");
  Settings s = make_default_settings();
  for (auto it = object.begin(); it != object.end(); ++it) {
    const Field* f = find_field(it.key());
    if (!f) continue;
    if (auto r = read_field(*f, it.value(), s); !r) return err(r.error());
  }
  return s;
}

Result<Settings> parse_settings_text(std::string_view text) {
  // A byte-order mark is neither white space nor JSON.
  if (text.starts_with("\xEF\xBB\xBF")) return err("unexpected byte-order mark");
  std::string duplicate;
  std::set<std::string> seen;
  auto on_event = [&](int depth, ojson::parse_event_t event, ojson& parsed) {
    if (event == ojson::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const std::string& key = parsed.get_ref<const std::string&>();
      if (find_field(key) && !seen.insert(key).second && duplicate.empty()) duplicate = key;
    }
    return true;
  };
  ojson value;
  try {
    value = ojson::parse(text.begin(), text.end(), on_event, /*allow_exceptions=*/true);
  } catch (const ojson::parse_error& e) {
    return err(e.what());
  }
  if (!duplicate.empty()) return err("duplicate field `" + duplicate + "`");
  return settings_from_json(value);
}

Settings load_settings(const UserEnv& env) {
  Settings s = make_default_settings();
  struct stat st;
  auto path = resolve_settings_path(env);
  // Only a regular file is read: a FIFO or device there must not hang start-up.
  if (path && ::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    std::ifstream in(*path, std::ios::binary);
    if (in) {
      std::stringstream buf;
      buf << in.rdbuf();
      if (!in.bad())
        if (auto parsed = parse_settings_text(buf.str())) s = std::move(*parsed);
    }
  }
  sanitize_settings(s, env);
  return s;
}

Settings load_settings() { return load_settings(process_user_env()); }

// ---- sanitising ----

namespace {

bool is_prefix_forbidden(char32_t c) {
  if (c < 32 || (c >= 127 && c <= 159)) return true;
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
  }
  return false;
}

std::string sanitize_prefix(std::string_view in) {
  std::string kept;
  size_t count = 0;
  for (size_t i = 0; i < in.size() && count < 64;) {
    size_t len;
    char32_t c = decode_utf8_at(in, i, len);
    if (!is_prefix_forbidden(c)) {
      kept.append(in.substr(i, len));
      ++count;
    }
    i += len;
  }
  std::string_view t = trim_unicode(kept);
  while (!t.empty() && t.front() == '.') t.remove_prefix(1);
  while (!t.empty() && t.back() == '.') t.remove_suffix(1);
  t = trim_unicode(t);
  return t.empty() ? std::string(kDefaultFilePrefix) : std::string(t);
}

std::string sanitize_color(std::string_view in) {
  std::string c(trim_unicode(in));
  for (char& ch : c)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  bool good = c.size() == 7 && c[0] == '#';
  for (size_t i = 1; good && i < 7; ++i)
    good = (c[i] >= '0' && c[i] <= '9') || (c[i] >= 'a' && c[i] <= 'f');
  return good ? c : std::string(kDefaultAnnotationColor);
}

}  // namespace

void sanitize_settings(Settings& s, const UserEnv& env) {
  if (trim_unicode(s.saveDir).empty()) s.saveDir = resolve_default_save_dir(env).string();
  s.filePrefix = sanitize_prefix(s.filePrefix);
  s.ffmpegPath = std::string(trim_unicode(s.ffmpegPath));
  s.annotationColor = sanitize_color(s.annotationColor);
  if (s.annotationStroke == 0) s.annotationStroke = 1;
  if (s.annotationStroke > 5) s.annotationStroke = 5;
  s.updateAvailable = std::string(trim_unicode(s.updateAvailable));
}

void sanitize_settings(Settings& s) { sanitize_settings(s, process_user_env()); }

// ---- writing ----

ojson settings_to_json(const Settings& s) {
  ojson o = ojson::object();
  o["hotkey"] = s.hotkey;
  o["fullscreenHotkey"] = s.fullscreenHotkey;
  o["recordHotkey"] = s.recordHotkey;
  o["saveDir"] = s.saveDir;
  o["afterCapture"] = std::string(after_capture_name(s.afterCapture));
  o["copyOnSave"] = s.copyOnSave;
  o["autostart"] = s.autostart;
  o["cliTriggers"] = s.cliTriggers;
  o["filePrefix"] = s.filePrefix;
  o["ffmpegPath"] = s.ffmpegPath;
  o["welcomeShown"] = s.welcomeShown;
  o["annotationColor"] = s.annotationColor;
  o["annotationStroke"] = s.annotationStroke;
  o["checkUpdates"] = s.checkUpdates;
  o["autoUpdate"] = s.autoUpdate;
  o["updateCheckedAt"] = s.updateCheckedAt;
  o["updateAvailable"] = s.updateAvailable;
  o["lastVersion"] = s.lastVersion;
  return o;
}

namespace {

void append_json_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

}  // namespace

std::string serialize_settings(const Settings& s) {
  std::string out = "{\n";
  bool first = true;
  auto line = [&](std::string_view key) -> std::string& {
    if (!first) out += ",\n";
    first = false;
    out += "  \"";
    out += key;
    out += "\": ";
    return out;
  };
  auto text = [&](std::string_view key, const std::string& v) { append_json_string(line(key), v); };
  auto boolean = [&](std::string_view key, bool v) { line(key) += v ? "true" : "false"; };
  auto number = [&](std::string_view key, uint64_t v) { line(key) += std::to_string(v); };
  text("hotkey", s.hotkey);
  text("fullscreenHotkey", s.fullscreenHotkey);
  text("recordHotkey", s.recordHotkey);
  text("saveDir", s.saveDir);
  text("afterCapture", std::string(after_capture_name(s.afterCapture)));
  boolean("copyOnSave", s.copyOnSave);
  boolean("autostart", s.autostart);
  boolean("cliTriggers", s.cliTriggers);
  text("filePrefix", s.filePrefix);
  text("ffmpegPath", s.ffmpegPath);
  boolean("welcomeShown", s.welcomeShown);
  text("annotationColor", s.annotationColor);
  number("annotationStroke", s.annotationStroke);
  boolean("checkUpdates", s.checkUpdates);
  boolean("autoUpdate", s.autoUpdate);
  number("updateCheckedAt", s.updateCheckedAt);
  text("updateAvailable", s.updateAvailable);
  text("lastVersion", s.lastVersion);
  out += "\n}";
  return out;
}

Result<Settings> merge_settings_patch(const Settings& current, const nlohmann::json& patch) {
  if (!patch.is_object()) return err("invalid settings: invalid type: expected a settings object");
  ojson merged = settings_to_json(current);
  for (auto it = patch.begin(); it != patch.end(); ++it) merged[it.key()] = ojson::parse(it.value().dump());
  auto s = settings_from_json(merged);
  if (!s) return err("invalid settings: " + s.error());
  return s;
}

namespace {

std::string sys_error(int e) { return std::strerror(e); }

// mkdir -p with the default permissions.
Result<void> make_folders(const fs::path& dir) {
  std::string path;
  for (const fs::path& part : dir) {
    if (part.empty()) continue;
    if (path.empty() && part == "/") {
      path = "/";
      continue;
    }
    if (!path.empty() && path.back() != '/') path += '/';
    path += part.string();
    if (::mkdir(path.c_str(), 0777) == 0) continue;
    int e = errno;
    if (e == EEXIST) {
      struct stat st;
      if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      e = ENOTDIR;
    }
    return err("cannot create folder " + lossy_path(dir) + ": " + sys_error(e));
  }
  return ok();
}

Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(sys_error(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return ok();
}

// Keeps a regular file that does not read as settings, so a hand edit with a typo is
// never silently replaced.
void keep_unreadable_file(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::ifstream in(path, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  if (in && parse_settings_text(buf.str())) return;
  fs::path bad = path;
  bad += ".bad";
  ::rename(path.c_str(), bad.c_str());
}

}  // namespace

Result<void> write_settings_file(const fs::path& requested, const Settings& s) {
  fs::path path = requested;
  // A settings file kept as a symbolic link (a dotfiles folder) is updated where it
  // points, and the link stays.
  struct stat link_st;
  if (::lstat(requested.c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode)) {
    if (char* real = ::realpath(requested.c_str(), nullptr)) {
      path = real;
      std::free(real);
    }
  }
  fs::path dir = path.parent_path();
  if (auto r = make_folders(dir); !r) return r;
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  fs::path tmp = path;
  tmp += "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(rd() % 100000) + ".tmp";
  std::string where = lossy_path(path);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return err("cannot write " + where + ": " + sys_error(errno));
  auto fail = [&](const std::string& why) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return err("cannot write " + where + ": " + why);
  };
  // A replaced file keeps its permissions.
  struct stat old_st;
  if (::stat(path.c_str(), &old_st) == 0 && S_ISREG(old_st.st_mode)) ::fchmod(fd, old_st.st_mode & 07777);
  if (auto r = write_all(fd, serialize_settings(s)); !r) return fail(r.error());
  if (::fsync(fd) != 0) return fail(sys_error(errno));
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return err("cannot write " + where + ": " + sys_error(e));
  }
  keep_unreadable_file(path);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return err("cannot write " + where + ": " + sys_error(e));
  }
  // The rename is durable once the folder entry is.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return ok();
}

// ---- state ----

SettingsState::SettingsState(Settings initial, UserEnv env) : current_(std::move(initial)), env_(std::move(env)) {}

const Settings& SettingsState::current(const std::unique_lock<std::mutex>&) const { return current_; }

Settings snapshot_settings(SettingsState& state) {
  auto held = state.lock();
  return state.current(held);
}

Result<void> save_settings(SettingsState& state, const std::unique_lock<std::mutex>& held, const Settings& s) {
  (void)held;
  auto path = resolve_settings_path(state.env());
  if (!path) return err("cannot resolve config dir");
  if (auto r = write_settings_file(*path, s); !r) return r;
  state.current_ = s;
  return ok();
}

Result<Settings> change_settings(SettingsState& state, const std::function<bool(Settings&)>& apply) {
  auto held = state.lock();
  Settings next = state.current(held);
  if (!apply(next)) return state.current(held);
  if (auto r = save_settings(state, held, next); !r) return err(r.error());
  return next;
}

ojson get_settings(SettingsState& state) { return settings_to_json(snapshot_settings(state)); }

Result<Settings> update_settings(SettingsState& state, const nlohmann::json& patch, const SettingsHooks& hooks) {
  if (!patch.is_object()) return err("invalid settings: invalid type: expected a settings object");
  Settings old = snapshot_settings(state);
  auto candidate = merge_settings_patch(old, patch);
  if (!candidate) return err(candidate.error());
  sanitize_settings(*candidate, state.env());

  if (patch.contains("hotkey") || patch.contains("fullscreenHotkey") || patch.contains("recordHotkey")) {
    if (hooks.register_hotkeys) {
      if (auto r = hooks.register_hotkeys(*candidate); !r) {
        (void)hooks.register_hotkeys(old);
        return err(r.error());
      }
    }
  }
  if (patch.contains("autostart")) {
    Result<void> r = hooks.switch_autostart ? hooks.switch_autostart(candidate->autostart)
                                            : switch_autostart(candidate->autostart);
    if (!r) log_tagged("autostart", r.error());
  }

  auto held = state.lock();
  // Merged again over the value under the lock, so a change made meanwhile by another
  // thread keeps its own fields; the patch's values were accepted above.
  auto next = merge_settings_patch(state.current(held), patch);
  if (!next) return err(next.error());
  sanitize_settings(*next, state.env());
  if (auto r = save_settings(state, held, *next); !r) return err(r.error());
  return *next;
}

}  // namespace brenvik

#include "base/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "base/autostart.h"
#include "base/identity.h"
#include "base/ascii.h"
#include "base/diag.h"
#include "base/ignore_failure.h"
#include "base/files.h"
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

// ---- the field list ----

namespace {

// Every field once, in the declared order: the JSON key and the member. Reading,
// writing and the key lookup all walk this one list.
template <class S, class Visit>
void visit_fields(S& s, Visit&& visit) {
  visit("hotkey", s.hotkey);
  visit("fullscreenHotkey", s.fullscreenHotkey);
  visit("recordHotkey", s.recordHotkey);
  visit("saveDir", s.saveDir);
  visit("afterCapture", s.afterCapture);
  visit("copyOnSave", s.copyOnSave);
  visit("autostart", s.autostart);
  visit("cliTriggers", s.cliTriggers);
  visit("filePrefix", s.filePrefix);
  visit("ffmpegPath", s.ffmpegPath);
  visit("welcomeShown", s.welcomeShown);
  visit("annotationColor", s.annotationColor);
  visit("annotationStroke", s.annotationStroke);
  visit("checkUpdates", s.checkUpdates);
  visit("autoUpdate", s.autoUpdate);
  visit("updateCheckedAt", s.updateCheckedAt);
  visit("updateAvailable", s.updateAvailable);
  visit("lastVersion", s.lastVersion);
}

bool is_field(std::string_view key) {
  static const Settings probe;
  bool found = false;
  visit_fields(probe, [&](std::string_view k, const auto&) { found = found || k == key; });
  return found;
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

// One reader per field type.
Result<void> read_value(std::string_view key, const ojson& v, std::string& out) {
  if (!v.is_string()) return err(mismatch(key, v, "a string"));
  out = v.get<std::string>();
  return ok();
}

Result<void> read_value(std::string_view key, const ojson& v, bool& out) {
  if (!v.is_boolean()) return err(mismatch(key, v, "a boolean"));
  out = v.get<bool>();
  return ok();
}

Result<void> read_value(std::string_view key, const ojson& v, AfterCapture& out) {
  static constexpr std::string_view expected = "one of `editor`, `clipboard`, `save`";
  if (!v.is_string()) return err(mismatch(key, v, expected));
  for (AfterCapture a : {AfterCapture::Editor, AfterCapture::Clipboard, AfterCapture::Save}) {
    if (v.get_ref<const std::string&>() == after_capture_name(a)) {
      out = a;
      return ok();
    }
  }
  return err("unknown variant " + v.dump() + " for `" + std::string(key) + "`, expected " + std::string(expected));
}

Result<void> read_value(std::string_view key, const ojson& v, uint8_t& out) {
  auto n = read_unsigned(key, v, UINT8_MAX, "u8");
  if (!n) return err(n.error());
  out = static_cast<uint8_t>(*n);
  return ok();
}

Result<void> read_value(std::string_view key, const ojson& v, uint64_t& out) {
  auto n = read_unsigned(key, v, UINT64_MAX, "u64");
  if (!n) return err(n.error());
  out = *n;
  return ok();
}

ojson json_value(const std::string& v) { return v; }
ojson json_value(bool v) { return v; }
ojson json_value(AfterCapture v) { return std::string(after_capture_name(v)); }
ojson json_value(uint8_t v) { return v; }
ojson json_value(uint64_t v) { return v; }

}  // namespace

Result<Settings> settings_from_json(const ojson& object) {
  if (!object.is_object()) return err("invalid type: " + type_name(object) + ", expected a settings object");
  Settings s = make_default_settings();
  for (auto it = object.begin(); it != object.end(); ++it) {
    Result<void> read = ok();
    visit_fields(s, [&](std::string_view key, auto& member) {
      if (key == it.key()) read = read_value(key, it.value(), member);
    });
    if (!read) return err(read.error());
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
      if (is_field(key) && !seen.insert(key).second && duplicate.empty()) duplicate = key;
    }
    return true;
  };
  // Every exception of the library, not only its syntax errors: a number beyond a
  // double (1e400) is an out_of_range, and a file that cannot be read as settings
  // must give the defaults rather than end the program at every start.
  try {
    ojson value = ojson::parse(text.begin(), text.end(), on_event, /*allow_exceptions=*/true);
    if (!duplicate.empty()) return err("duplicate field `" + duplicate + "`");
    return settings_from_json(value);
  } catch (const ojson::exception& e) {
    return err(e.what());
  }
}

namespace {

// The file's text; nothing when there is no file. Only a regular file is read (a link
// is followed): a FIFO or a device there must neither hang start-up nor count as text.
Result<std::optional<std::string>> read_settings_text(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    return err(system_error_text(errno));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return err(system_error_text(errno));
  if (S_ISDIR(st.st_mode)) return err(system_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return err("not a regular file");
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(system_error_text(errno));
    if (n == 0) return std::optional<std::string>(std::move(text));
    text.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

Settings load_settings(const UserEnv& env) {
  Settings s = make_default_settings();
  if (auto path = resolve_settings_path(env)) {
    auto text = read_settings_text(*path);
    // A file we cannot read may hold the user's values: it is left alone (saves refuse
    // to replace it), and said so, since nothing else would show why they are gone.
    if (!text)
      log_tagged("settings", "cannot read " + lossy_path(*path) + ": " + text.error() + "; using the defaults");
    else if (*text)
      if (auto parsed = parse_settings_text(**text)) s = std::move(*parsed);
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

std::string sanitize_prefix_once(std::string_view in) {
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
  // Full stops and white space are peeled off the ends until neither is left there:
  // "name.. ..." would otherwise keep "name.." and lose its dots at the next start.
  std::string_view t = trim_unicode(kept);
  for (std::string_view before; t != before;) {
    before = t;
    while (!t.empty() && t.front() == '.') t.remove_prefix(1);
    while (!t.empty() && t.back() == '.') t.remove_suffix(1);
    t = trim_unicode(t);
  }
  return t.empty() ? std::string(kDefaultFilePrefix) : std::string(t);
}

// The prefix must not change at the next start. Dropping a character can also join
// stray bytes on either side into a new one (a control character, a space), so the
// pass is repeated until it changes nothing; each repeat only removes bytes.
std::string sanitize_prefix(std::string_view in) {
  std::string prefix = sanitize_prefix_once(in);
  for (std::string next; (next = sanitize_prefix_once(prefix)) != prefix;) prefix = std::move(next);
  return prefix;
}

std::string sanitize_color(std::string_view in) {
  const std::string c = ascii_lowercase(trim_unicode(in));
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
  visit_fields(s, [&](std::string_view key, const auto& member) { o[std::string(key)] = json_value(member); });
  return o;
}

// The library's pretty form is the file's layout byte for byte: two-space indent, ": ",
// the short escapes and lower-case \u00xx, UTF-8 unescaped, no final line break. A text
// that is not UTF-8 (a folder named in another encoding) is written with U+FFFD so the
// file always reads back.
std::string serialize_settings(const Settings& s) {
  return settings_to_json(s).dump(2, ' ', false, ojson::error_handler_t::replace);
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
    return err("cannot create folder " + lossy_path(dir) + ": " + system_error_text(e));
  }
  return ok();
}

// Before the old file is replaced: one that does not read as settings (a hand edit with
// a typo) is kept aside, never over an earlier one; one that cannot be read at all is
// left in place and the save refused, since its values could not be kept.
Result<void> keep_old_settings(const WriteTarget& target) {
  if (target.kind != WriteTarget::Kind::Regular) return ok();
  auto text = read_settings_text(target.path);
  if (!text) return err("it cannot be read (" + text.error() + ") and is left as it is");
  if (!*text || parse_settings_text(**text)) return ok();
  auto aside = move_aside(target.path, ".bad");
  if (!aside) return err("cannot keep the unreadable file aside: " + aside.error());
  return ok();
}

}  // namespace

Result<void> write_settings_file(const fs::path& path, const Settings& s) {
  if (auto r = make_folders(path.parent_path()); !r) return r;
  // A link (a dotfiles folder) is updated where it points and stays a link.
  auto written = write_file_atomically(path, serialize_settings(s), kNewFileMode, keep_old_settings);
  if (!written) return err("cannot write " + lossy_path(path) + ": " + written.error());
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
        ignore_failure("restore hotkeys", hooks.register_hotkeys(old));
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

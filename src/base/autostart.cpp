#include "base/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/identity.h"
#include "base/diag.h"
#include "base/files.h"

namespace brenvik {

namespace fs = std::filesystem;

std::optional<fs::path> autostart_entry_path(const UserEnv& env) {
  auto home = resolve_home_dir(env);
  if (!home) return std::nullopt;
  return *home / ".config" / "autostart" / (std::string(kProductName) + ".desktop");
}

Result<std::string> autostart_executable() {
  if (const char* app = std::getenv("APPIMAGE"); app && *app) return std::string(app);
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return err("cannot find the running executable: " + ec.message());
  return exe.string();
}

std::string desktop_exec_quote(std::string_view arg) {
  // Reserved characters of the Exec key; inside double quotes ", `, $ and \ take a
  // backslash. A literal % is always written %%.
  static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  bool quote = arg.empty() || arg.find_first_of(reserved) != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  for (char c : arg) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  // The entry file itself is read with string escapes: each backslash doubles again, and
  // line breaks and tabs become escapes, so no argument can add a line to the entry.
  std::string escaped;
  for (char c : out) {
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '\n': escaped += "\\n"; break;
      case '\r': escaped += "\\r"; break;
      case '\t': escaped += "\\t"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string autostart_entry_text(std::string_view executable, const std::vector<std::string>& args) {
  std::string exec = desktop_exec_quote(executable);
  for (const std::string& a : args) exec += " " + desktop_exec_quote(a);
  std::string name(kProductName);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" + name + "\n"
         "Comment=" + name + "startup script\n"
         "Exec=" + exec + "\n"
         "StartupNotify=false\n"
         "Terminal=false";
}

Result<void> set_autostart(const UserEnv& env, bool on) {
  auto path = autostart_entry_path(env);
  if (!path) return err("cannot resolve home dir");
  std::string where = lossy_path(*path);
  if (!on) {
    if (::unlink(path->c_str()) != 0 && errno != ENOENT)
      return err("cannot remove " + where + ": " + system_error_text(errno));
    return ok();
  }
  auto exe = autostart_executable();
  if (!exe) return err(exe.error());
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return err("cannot create folder " + lossy_path(path->parent_path()) + ": " + ec.message());
  std::string text = autostart_entry_text(*exe, kAutostartArgs);
  // Replaced whole, so a crash never leaves a half entry for the session to run.
  if (auto r = write_file_atomically(*path, text, 0666); !r) return err("cannot write " + where + ": " + r.error());
  return ok();
}

Result<void> switch_autostart(bool on) { return set_autostart(process_user_env(), on); }

bool autostart_enabled(const UserEnv& env) {
  auto path = autostart_entry_path(env);
  std::error_code ec;
  return path && fs::is_regular_file(*path, ec);
}

}  // namespace brenvik

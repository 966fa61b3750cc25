#pragma once
// The desktop session's autostart entry: ~/.config/autostart/Brenvik.desktop, which
// starts the program with "--minimized" at login.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/user_dirs.h"

namespace brenvik {

inline const std::vector<std::string> kAutostartArgs = {"--minimized"};

// {home}/.config/autostart/{product}.desktop (HOME, else the account's home).
std::optional<std::filesystem::path> autostart_entry_path(const UserEnv& env);

// The running executable: APPIMAGE when set and not empty, else /proc/self/exe.
Result<std::string> autostart_executable();

// An Exec argument quoted by the desktop-entry rules when it holds blanks or reserved
// characters; plain otherwise.
std::string desktop_exec_quote(std::string_view arg);

// The eight lines of the entry, with no newline after the last.
std::string autostart_entry_text(std::string_view executable, const std::vector<std::string>& args);

// On: writes the entry afresh (folder created, mode 0666 before the umask). Off:
// deletes it when it exists.
Result<void> set_autostart(const UserEnv& env, bool on);
Result<void> switch_autostart(bool on);  // over the process environment
bool autostart_enabled(const UserEnv& env);

}  // namespace brenvik

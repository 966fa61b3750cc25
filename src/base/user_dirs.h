#pragma once
// The user's folders as the XDG rules find them: home, configuration and pictures.
// Every rule is a pure function of an environment snapshot, so tests can state cases.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace brenvik {

struct UserEnv {
  std::optional<std::string> home;             // HOME
  std::optional<std::string> xdg_config_home;  // XDG_CONFIG_HOME
  // The account's home directory from the user database; nullopt when it has none.
  std::function<std::optional<std::string>()> account_home;
};

// The process's own environment and user database entry.
UserEnv process_user_env();

// The account's home from the user database (getpwuid_r of the real uid).
std::optional<std::string> account_home_dir();

// HOME when set and not empty, else the account's home directory.
std::optional<std::filesystem::path> resolve_home_dir(const UserEnv& env);

// XDG_CONFIG_HOME when it is an absolute path, else ".config" in the home folder.
std::optional<std::filesystem::path> resolve_config_dir(const UserEnv& env);

// XDG_PICTURES_DIR from user-dirs.dirs in the configuration folder, when it names one.
std::optional<std::filesystem::path> resolve_pictures_dir(const UserEnv& env);

}  // namespace brenvik

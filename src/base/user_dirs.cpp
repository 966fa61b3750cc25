/*
 * Finds the user's home, configuration and pictures folders from a UserEnv snapshot. Each resolver
 * builds on the one before: pictures needs the configuration folder, which falls back on the home
 * folder, which falls back on the user database. That database is asked only when HOME is unset or
 * empty, because account_home is a function called on demand. A folder that cannot be worked out
 * is nullopt.
 */
#include "base/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace brenvik {

namespace {
std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}
}  // namespace

std::optional<std::string> account_home_dir() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it has no limit to suggest, and the buffer then starts at 16384 bytes.
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 16384);
  struct passwd pw, *result = nullptr;
  while (true) {
    int rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result);
    // ERANGE means the entry did not fit, so the buffer doubles and the call is repeated. Once it
    // has reached 4 MiB (1 << 22) the same error ends in nullopt instead of growing forever.
    if (rc == ERANGE && buf.size() < (1u << 22)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || !result || !result->pw_dir || !*result->pw_dir) return std::nullopt;
    // pw_dir points into buf, so the text must be copied out before the function returns.
    return std::string(result->pw_dir);
  }
}

UserEnv process_user_env() {
  return UserEnv{env_var("HOME"), env_var("XDG_CONFIG_HOME"), account_home_dir};
}

std::optional<std::filesystem::path> resolve_home_dir(const UserEnv& env) {
  if (env.home && !env.home->empty()) return std::filesystem::path(*env.home);
  if (env.account_home)
    if (auto h = env.account_home()) return std::filesystem::path(*h);
  return std::nullopt;
}

std::optional<std::filesystem::path> resolve_config_dir(const UserEnv& env) {
  if (env.xdg_config_home && !env.xdg_config_home->empty() && env.xdg_config_home->front() == '/')
    return std::filesystem::path(*env.xdg_config_home);
  if (auto home = resolve_home_dir(env)) return *home / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> resolve_pictures_dir(const UserEnv& env) {
  auto config = resolve_config_dir(env);
  if (!config) return std::nullopt;
  std::ifstream in(*config / "user-dirs.dirs");
  if (!in) return std::nullopt;
  // A missing home is no failure yet: only lines that start with $HOME need it, and absolute ones
  // still count.
  auto home = resolve_home_dir(env);
  std::optional<std::filesystem::path> found;
  std::string line;
  // Lines look like: XDG_PICTURES_DIR="$HOME/Pictures" (a later line wins).
  while (std::getline(in, line)) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line.compare(i, 16, "XDG_PICTURES_DIR") != 0) continue;
    i = line.find_first_not_of(" \t", i + 16);
    if (i == std::string::npos || line[i] != '=') continue;
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || line[i] != '"') continue;
    size_t end = line.find('"', i + 1);
    if (end == std::string::npos) continue;
    std::string value = line.substr(i + 1, end - i - 1);
    std::string out;
    // With home "/home/u", "$HOME/Pictures" becomes "/home/u/Pictures": substr(5) drops the five
    // characters of "$HOME". Relative values are skipped and leave an earlier match in place.
    if (value.rfind("$HOME", 0) == 0) {
      if (!home) continue;
      out = home->string() + value.substr(5);
    } else if (!value.empty() && value.front() == '/') {
      out = value;
    } else {
      continue;
    }
    std::string unescaped;
    for (size_t k = 0; k < out.size(); ++k) {
      if (out[k] == '\\' && k + 1 < out.size()) ++k;
      unescaped += out[k];
    }
    while (unescaped.size() > 1 && unescaped.back() == '/') unescaped.pop_back();
    found = std::filesystem::path(unescaped);
  }
  return found;
}

}  // namespace brenvik

#pragma once
// The settings record, its file `settings.json` and the one lock around the current
// value. Every change is a read-modify-write under that lock ending in save_settings.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/user_dirs.h"

namespace brenvik {

enum class AfterCapture { Editor, Clipboard, Save };

std::string_view after_capture_name(AfterCapture a);  // "editor", "clipboard", "save"

// Field names are the JSON keys, declared in the order of the file.
struct Settings {
  std::string hotkey = "CmdOrCtrl+Shift+A";
  std::string fullscreenHotkey;
  std::string recordHotkey;
  std::string saveDir;
  AfterCapture afterCapture = AfterCapture::Editor;
  bool copyOnSave = true;
  bool autostart = true;
  bool cliTriggers = false;
  std::string filePrefix = "Brenvik";
  std::string ffmpegPath;
  bool welcomeShown = false;
  std::string annotationColor = "#ff3b30";
  uint8_t annotationStroke = 3;
  bool checkUpdates = true;
  bool autoUpdate = false;
  uint64_t updateCheckedAt = 0;
  std::string updateAvailable;
  std::string lastVersion;

  bool operator==(const Settings&) const = default;
};

inline constexpr std::string_view kSettingsFileName = "settings.json";
inline constexpr std::string_view kDefaultFilePrefix = "Brenvik";
inline constexpr std::string_view kDefaultAnnotationColor = "#ff3b30";

Settings make_default_settings();

// {config dir}/{identifier}/settings.json, or nothing when no folder can be resolved.
std::optional<std::filesystem::path> resolve_settings_path(const UserEnv& env);
std::optional<std::filesystem::path> resolve_settings_path();

// "Screenshots" in the pictures folder, else in the home folder, else relative.
std::filesystem::path resolve_default_save_dir(const UserEnv& env);
std::filesystem::path resolve_default_save_dir();

// Strict reading: an object with only white space around it; known keys of the right
// type and range, each at most once; unknown keys skipped. Fails with a description.
Result<Settings> parse_settings_text(std::string_view text);
Result<Settings> settings_from_json(const nlohmann::ordered_json& object);

// The defaults on any failure, never a message, never a write; sanitised.
Settings load_settings(const UserEnv& env);
Settings load_settings();

void sanitize_settings(Settings& s, const UserEnv& env);
void sanitize_settings(Settings& s);

// The 18 keys in the declared order (get_settings, update_settings answers).
nlohmann::ordered_json settings_to_json(const Settings& s);

// The exact bytes of settings.json.
std::string serialize_settings(const Settings& s);

// Shallow replace of the patch's members, then the strict reading; fails with
// "invalid settings: {}".
Result<Settings> merge_settings_patch(const Settings& current, const nlohmann::json& patch);

// Writes the file atomically (a temporary file in the same folder, flushed, renamed),
// creating its folders. A file there that does not read as settings is kept first as
// "settings.json.bad".
Result<void> write_settings_file(const std::filesystem::path& path, const Settings& s);

// The managed state: one lock around the current value.
class SettingsState {
 public:
  explicit SettingsState(Settings initial, UserEnv env = process_user_env());

  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
  // Only with the lock held.
  const Settings& current(const std::unique_lock<std::mutex>& held) const;
  const UserEnv& env() const { return env_; }

 private:
  friend Result<void> save_settings(SettingsState&, const std::unique_lock<std::mutex>&, const Settings&);
  std::mutex mutex_;
  Settings current_;
  UserEnv env_;
};

// A copy of the current value, the lock held only while copying.
Settings snapshot_settings(SettingsState& state);

// Writes `s` and then makes it current; the caller holds the lock. On failure the
// current value stays: "cannot resolve config dir" or the system's error text.
Result<void> save_settings(SettingsState& state, const std::unique_lock<std::mutex>& held, const Settings& s);

// A settings change: under the lock, `apply` sets the fields it owns on a copy of the
// current value and answers whether to save; then save_settings. Answers the value
// that is current afterwards.
Result<Settings> change_settings(SettingsState& state, const std::function<bool(Settings&)>& apply);

// What update_settings needs of the hotkeys and the autostart entry. An empty
// register_hotkeys registers nothing; an empty switch_autostart uses the entry of
// autostart.h.
struct SettingsHooks {
  std::function<Result<void>(const Settings&)> register_hotkeys;
  std::function<Result<void>(bool on)> switch_autostart;
};

// The command bodies.
nlohmann::ordered_json get_settings(SettingsState& state);
Result<Settings> update_settings(SettingsState& state, const nlohmann::json& patch, const SettingsHooks& hooks);

}  // namespace brenvik

/*
 * Checks the desktop entry that starts the program at login, first as text and then as a file. The
 * helper entry() wraps an expected Exec line in the fixed remainder of the file, and both tests
 * compare against it or against the generator it verifies. The second test switches autostart on
 * and off under a temporary home folder. It changes the umask and APPIMAGE for the whole process,
 * so its steps depend on their order, and it puts the umask back after the last write.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/autostart.h"

using namespace brenvik;
namespace fs = std::filesystem;

namespace {
std::string entry(std::string_view exec_line) {
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Brenvik\nComment=Brenvikstartup script\nExec=" +
         std::string(exec_line) + "\nStartupNotify=false\nTerminal=false";
}
}  // namespace

TEST(Autostart, EntryText) {
  // Two escapes are stacked: one for the quoted Exec argument, then one that doubles each
  // backslash for the file. So $ ends up with two backslashes before it, and a backslash becomes
  // four. A percent sign is doubled without needing quotes.
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/brenvik", "/usr/bin/brenvik --minimized"},
      {"/opt/My Apps/brenvik", "\"/opt/My Apps/brenvik\" --minimized"},
      {"/opt/a$b\"c`d\\e", "\"/opt/a\\\\$b\\\\\"c\\\\`d\\\\\\\\e\" --minimized"},
      {"/opt/100%/brenvik", "/opt/100%%/brenvik --minimized"},
      {"/opt/x\ny=1/brenvik", "\"/opt/x\\ny=1/brenvik\" --minimized"},
  };
  for (auto& [exe, exec] : cases) EXPECT_EQ(autostart_entry_text(exe, kAutostartArgs), entry(exec)) << exe;
}

TEST(Autostart, SwitchWritesAndDeletesTheEntry) {
  fs::path home = fs::temp_directory_path() / ("brenvik-autostart-" + std::to_string(getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  // The second value is a different configuration folder that must be ignored, as the path check
  // below shows.
  UserEnv env{home.string(), "/elsewhere", [] { return std::optional<std::string>(); }};
  fs::path file = home / ".config" / "autostart" / "Brenvik.desktop";
  ASSERT_EQ(autostart_entry_path(env), file) << "under HOME/.config, not XDG_CONFIG_HOME";

  auto read = [&] {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  // A fixed umask makes the mode check independent of the caller's: 0666 without 022 is 0644.
  mode_t old = umask(022);
  // Without APPIMAGE the entry must name the running executable, which /proc/self/exe gives below.
  unsetenv("APPIMAGE");
  ASSERT_TRUE(set_autostart(env, true));
  std::string self = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(read(), autostart_entry_text(self, {"--minimized"}));
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // When set, APPIMAGE takes the place of the executable's own path, and switching on again
  // rewrites the existing entry. The space in the path forces the quotes.
  setenv("APPIMAGE", "/home/u/Apps/Brenvik 1.0.2.AppImage", 1);
  ASSERT_TRUE(set_autostart(env, true));
  EXPECT_EQ(read(), entry("\"/home/u/Apps/Brenvik 1.0.2.AppImage\" --minimized"));
  unsetenv("APPIMAGE");
  umask(old);

  ASSERT_TRUE(set_autostart(env, false));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(set_autostart(env, false)) << "switching off twice is fine";

  // A file where the folder should be: the error names the cause.
  fs::remove_all(home / ".config");
  std::ofstream(home / ".config") << "x";
  auto r = set_autostart(env, true);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Not a directory"), std::string::npos) << r.error();
  fs::remove_all(home);
}

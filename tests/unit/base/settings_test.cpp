/*
 * These tests drive the settings from text to disk and back: the JSON format, the loader,
 * sanitising, the lookup of the config folder, saving, and the command that merges a patch, calls
 * the hooks and saves. A test that touches files gets its own folder through a UserEnv, so the
 * lookup under test leads there. SettingsState holds the current value; a save takes it together
 * with the lock the caller holds, and a failed save must leave both the value and the user's file
 * as they were. Tests that depend on file permissions or on an unknown user run in a forked child.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "context/context.h"
#include "base/settings.h"
#include "base/unique_fd.h"

using namespace brenvik;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A file that cannot be opened gives an empty string, not an error, so a check against an empty
// text cannot tell a missing file from an empty one.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent folders and replaces the content if the file exists. It follows a symbolic
// link and writes in place, unlike the save under test.
void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Gives each test a fresh folder, named after the process and the test so that parallel runs do
// not meet, and an env whose home and config folder both lie in it.
class SettingsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("brenvik-settings-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    // Only the home folder is made. The config folder stays missing, so a test can see whether
    // loading or saving creates it.
    fs::create_directories(root / "home");
    env.home = (root / "home").string();
    env.xdg_config_home = (root / "config").string();
    // Without an account home the lookup cannot fall back to the home of the real user who runs
    // the tests.
    env.account_home = [] { return std::optional<std::string>(); };
    // Must match what resolve_settings_path makes of env: the absolute xdg_config_home, the
    // identifier, then the file name.
    path = root / "config" / std::string(kIdentifier) / "settings.json";
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path root, path;
  UserEnv env;
};

// A record with every field off its default, and texts that need escaping.
Settings sample() {
  Settings s;
  s.hotkey = "Ctrl+Alt+\"Q\"";
  s.recordHotkey = "Shift+F9";
  s.saveDir = "/home/\xC3\xBCn\xC3\xAF/Bilder/Screen shots\\raw/";
  s.afterCapture = AfterCapture::Clipboard;
  s.copyOnSave = false;
  s.cliTriggers = true;
  s.filePrefix = "Shot";
  s.ffmpegPath = "/opt/ff\tmpeg\n\r\b\f\x01\x1f";
  s.welcomeShown = true;
  s.annotationColor = "#00a3d6";
  s.annotationStroke = 5;
  s.checkUpdates = false;
  s.autoUpdate = true;
  // The largest value of the field. A reader or writer that went through a double would round it,
  // as a double holds integers exactly only up to 2^53.
  s.updateCheckedAt = UINT64_MAX;
  s.updateAvailable = "v1.1.0";
  s.lastVersion = "1.0.2";
  return s;
}

}  // namespace

TEST(SettingsFormat, WritesTheGoldenFileByteForByte) {
  std::string golden = read_file(fs::path(BRENVIK_TEST_DATA) / "settings.golden.json");
  // Guards against a missing data file, which read_file would return as an empty text.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(serialize_settings(sample()), golden);
  auto back = parse_settings_text(golden);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, sample());
}

TEST(SettingsFormat, DefaultsInDeclaredOrder) {
  EXPECT_EQ(serialize_settings(make_default_settings()),
            "{\n"
            "  \"hotkey\": \"CmdOrCtrl+Shift+A\",\n  \"fullscreenHotkey\": \"\",\n  \"recordHotkey\": \"\",\n"
            "  \"saveDir\": \"\",\n  \"afterCapture\": \"editor\",\n  \"copyOnSave\": true,\n"
            "  \"autostart\": true,\n  \"cliTriggers\": false,\n  \"filePrefix\": \"Brenvik\",\n"
            "  \"ffmpegPath\": \"\",\n  \"welcomeShown\": false,\n  \"annotationColor\": \"#ff3b30\",\n"
            "  \"annotationStroke\": 3,\n  \"checkUpdates\": true,\n  \"autoUpdate\": false,\n"
            "  \"updateCheckedAt\": 0,\n  \"updateAvailable\": \"\",\n  \"lastVersion\": \"\"\n}");
  // The JSON answer of get_settings has the same keys in the same order.
  // (ordered_json compares member order too)
  EXPECT_EQ(settings_to_json(sample()), nlohmann::ordered_json::parse(serialize_settings(sample())));
}

// Parsing alone does not sanitise: the empty prefix and the stroke of 255 come back as they were,
// though sanitize_settings would change both.
TEST(SettingsFormat, LoadOfSaveIsIdentity) {
  std::vector<Settings> cases = {make_default_settings(), sample()};
  Settings odd;
  // DEL, the control character U+0080, a four-byte emoji, and the slash, backslash and quote:
  // characters that a writer might escape in several ways and the reader must restore exactly.
  odd.hotkey = "\x7f\xC2\x80 \xF0\x9F\x93\xB7 / \\ \"";
  odd.afterCapture = AfterCapture::Save;
  odd.annotationStroke = 255;
  odd.filePrefix = "";
  cases.push_back(odd);
  for (const Settings& s : cases) {
    auto back = parse_settings_text(serialize_settings(s));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
  }
}

// One wrong value discards the whole file, not just its field: in the first case the valid
// filePrefix is dropped along with the bad copyOnSave.
TEST_F(SettingsFiles, MalformedFilesGiveTheDefaultsSilently) {
  Settings defaults = make_default_settings();
  // load_settings sanitises its result, the defaults included, so the expected value needs the
  // same step; it fills in saveDir, for one.
  sanitize_settings(defaults, env);
  // Types are strict: 2.0 is no integer, and 18446744073709551616 is one more than a 64-bit
  // unsigned field can hold. A known key given twice is an error too, while an unknown key may
  // repeat, as the next test shows. A number too large for the library spoils the file even under
  // an unknown key.
  const std::string cases[] = {
      R"({"copyOnSave": "yes", "filePrefix": "kept?"})",
      R"({"annotationStroke": 300, "filePrefix": "x"})",
      R"({"annotationStroke": -1})",
      R"({"annotationStroke": 2.0})",
      R"({"updateCheckedAt": 18446744073709551616})",
      R"({"filePrefix": "a", "filePrefix": "b"})",
      R"({"afterCapture": "print"})",
      R"({"afterCapture": 1})",
      R"({"hotkey": null})",
      R"({"filePrefix": "x"} trailing)",
      R"({"filePrefix": "x"}{})",
      "",
      "   ",
      "[]",
      "\"text\"",
      "{\"filePrefix\": \"\xff\xfe\"}",
      "\xEF\xBB\xBF{\"filePrefix\": \"x\"}",
      R"({"filePrefix": "x",})",
      // Numbers the library cannot hold: an exception of another kind than a syntax error.
      R"({"annotationStroke": 1e400})",
      R"({"updateCheckedAt": -1e999})",
      R"([1e400])",
      R"({"filePrefix": "x", "zzz": 123456789e99999})",
      R"({"filePrefix": "x", "zzz": )" + std::string(400, '9') + "}",
      R"({"zzz": [{"deep": 1e400}], "filePrefix": "x"})",
  };
  for (const std::string& text : cases) {
    write_file(path, text);
    EXPECT_EQ(load_settings(env), defaults) << text;
    EXPECT_EQ(read_file(path), text) << "the loader never writes";
  }
  // The last malformed file must go first, since mkfifo fails on a name that exists. Its folder
  // stays for the FIFO.
  fs::remove(path);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(load_settings(env), defaults) << "a FIFO is not waited on";
  fs::remove_all(root / "config");
  EXPECT_EQ(load_settings(env), defaults);
  EXPECT_FALSE(fs::exists(root / "config")) << "a missing file creates nothing";
}

TEST_F(SettingsFiles, PartialAndUnknownKeys) {
  // The unknown key appears twice, and one of its values repeats a key inside itself; neither
  // makes the file malformed. White space around the object is accepted as well.
  write_file(path, R"(  {"unknown": {"a": 1, "a": 2}, "unknown": [1], "copyOnSave": false,
    "annotationStroke": 4, "afterCapture": "save", "updateCheckedAt": 1700000000}
  )");
  Settings s = load_settings(env);
  // Keys absent from the file take their defaults, so only the four named ones are changed here.
  Settings want = make_default_settings();
  want.copyOnSave = false;
  want.annotationStroke = 4;
  want.afterCapture = AfterCapture::Save;
  want.updateCheckedAt = 1700000000;
  sanitize_settings(want, env);
  EXPECT_EQ(s, want);
  // Unknown keys are gone after the next save.
  SettingsState state(s, env);
  {
    // The lock lives only in this block. save_settings takes it as an argument, so the caller must
    // already hold it.
    auto held = state.lock();
    ASSERT_TRUE(save_settings(state, held, s));
  }
  EXPECT_EQ(read_file(path).find("unknown"), std::string::npos);
}

TEST_F(SettingsFiles, Sanitising) {
  // Forbidden and control characters are dropped, the length is limited to 64, and white space and
  // full stops go from both ends; if nothing is left, the default prefix is used. The cut comes
  // before the trimming: 64 spaces and an x are cut to 64 spaces, which trim to nothing and give
  // Brenvik, not x.
  struct Case {
    std::string prefix, want_prefix;
  } prefixes[] = {
      {"a/b:c?", "abc"},
      {std::string(70, 'x'), std::string(64, 'x')},
      {"  ..name..  ", "name"},
      {"...", "Brenvik"},
      // Full stops are peeled off until none and no white space is left at an end, so
      // the prefix does not change again at the next start.
      {"a . .", "a"},
      {"name.. ...", "name"},
      {"name..\t\x7f...", "name"},
      // Stray bytes that meet once a character between them is dropped make a control
      // character, which goes too.
      {"a\xC2/\x85" "b", "ab"},
      {std::string(64, ' ') + "x", "Brenvik"},
      {"\x01<\"*|>\\\xC2\x85\xC2\x9F" "ok", "ok"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"\xE3\x80\x80wide\xE3\x80\x80", "wide"},
      {"", "Brenvik"},
  };
  for (const Case& c : prefixes) {
    Settings s;
    s.filePrefix = c.prefix;
    sanitize_settings(s, env);
    EXPECT_EQ(s.filePrefix, c.want_prefix) << c.prefix;
  }
  // A colour is trimmed and lower-cased and must then be a hash sign with exactly six hex digits.
  // Anything else, the three-digit form included, becomes the default.
  const std::pair<std::string, std::string> colors[] = {
      {" #FF3B30 ", "#ff3b30"}, {"#fff", "#ff3b30"}, {"red", "#ff3b30"},
      {"#12345g", "#ff3b30"},   {"#ABCDEF", "#abcdef"}, {"#abcdef0", "#ff3b30"},
  };
  for (auto& [in, want] : colors) {
    Settings s;
    s.annotationColor = in;
    sanitize_settings(s, env);
    EXPECT_EQ(s.annotationColor, want) << in;
  }
  // Out-of-range strokes move to the nearer end of 1 to 5: 0 gives 1 and 255 gives 5.
  const std::pair<int, int> strokes[] = {{0, 1}, {1, 1}, {5, 5}, {6, 5}, {9, 5}, {255, 5}};
  for (auto [in, want] : strokes) {
    Settings s;
    s.annotationStroke = static_cast<uint8_t>(in);
    sanitize_settings(s, env);
    EXPECT_EQ(s.annotationStroke, want) << in;
  }
  Settings s;
  // A saveDir of nothing but white space counts as unset and becomes the default folder. With no
  // user-dirs.dirs in this test, that is Screenshots directly under the home folder.
  s.saveDir = "   ";
  s.ffmpegPath = " /usr/bin/ffmpeg\n";
  s.updateAvailable = "\tv1.1.0 ";
  s.hotkey = " Ctrl+A ";
  s.lastVersion = " 1.0.1 ";
  sanitize_settings(s, env);
  EXPECT_EQ(s.saveDir, (root / "home" / "Screenshots").string());
  EXPECT_EQ(s.ffmpegPath, "/usr/bin/ffmpeg");
  EXPECT_EQ(s.updateAvailable, "v1.1.0");
  EXPECT_EQ(s.hotkey, " Ctrl+A ") << "hotkeys are left as they are";
  EXPECT_EQ(s.lastVersion, " 1.0.1 ");
  // White space is legal at either end of a path, so a saveDir that names something keeps it.
  s.saveDir = " /data/shots ";
  sanitize_settings(s, env);
  EXPECT_EQ(s.saveDir, " /data/shots ") << "kept untrimmed";
}

// What one start makes of a field, the next start keeps: a prefix that changed between
// two runs would name the files of each run differently.
TEST_F(SettingsFiles, SanitisingTwiceChangesNothing) {
  // Inputs where one step could undo another. Cutting can expose a new end: 63 x's and " .." make
  // 66 characters, the cut to 64 leaves a space last, and that must go in the same pass. Dropping
  // a character can join bytes: without the colon, E3 80 and 80 become the ideographic space,
  // which is white space to trim. The text with a NUL in it needs its length of 5 given, or it
  // would end at the NUL.
  const std::string texts[] = {
      "name.. ...", "a . .", ". . .x. . .", "..\u3000..name..\u3000..", "x . \t . \n .",
      std::string(60, 'x') + ".. ...yyy", std::string(62, 'x') + ". .", std::string(63, 'x') + " ..",
      "\xC2/\x85x", std::string("a\xC2\x00\x85" "b", 5), "x\xE3\x80/\x80", "\xE3\x80:\x80x\xE3\x80|\x80", "\xC2\x85.x.\xC2\x85",
      " #ABCDEF ", "#fff", "  ", "", "\xEF\xBB\xBF", "\xFF\xFE", "Brenvik", std::string(70, '.') + "x",
  };
  for (const std::string& t : texts) {
    for (uint8_t stroke : {uint8_t(0), uint8_t(3), uint8_t(6), uint8_t(255)}) {
      Settings once;
      // Every text field gets the same input, so the comparison below covers each field's own
      // rule, not just the prefix.
      once.hotkey = once.fullscreenHotkey = once.recordHotkey = t;
      once.saveDir = once.filePrefix = once.ffmpegPath = once.annotationColor = t;
      once.updateAvailable = once.lastVersion = t;
      once.annotationStroke = stroke;
      sanitize_settings(once, env);
      Settings twice = once;
      sanitize_settings(twice, env);
      // Some inputs are not valid UTF-8, on which dump throws by default; the replace handler
      // keeps a failure message printable.
      EXPECT_EQ(twice, once) << "input " << json(t).dump(-1, ' ', true, json::error_handler_t::replace)
                             << " gave prefix " << once.filePrefix << ", then " << twice.filePrefix;
    }
  }
}

// The pictures folder comes from user-dirs.dirs in the config folder, with $HOME taken from env.
// Without that file the home folder itself is the base, and Screenshots is added in either case.
TEST_F(SettingsFiles, DefaultSaveDir) {
  EXPECT_EQ(resolve_default_save_dir(env), root / "home" / "Screenshots");
  write_file(root / "config" / "user-dirs.dirs",
             "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  EXPECT_EQ(resolve_default_save_dir(env), root / "home" / "Bilder" / "Screenshots");
  write_file(root / "config" / "user-dirs.dirs", "XDG_PICTURES_DIR=\"/srv/pics\"\n");
  EXPECT_EQ(resolve_default_save_dir(env), fs::path("/srv/pics/Screenshots"));
  // With no home and no config folder known, the result is a relative path rather than an error.
  UserEnv nothing;
  EXPECT_EQ(resolve_default_save_dir(nothing), fs::path("Screenshots"));
}

// The order of the sources: an absolute XDG value, then a non-empty home with .config, then the
// account's home with .config. A relative or empty XDG value is ignored, not resolved, so "rel"
// with an empty home and no account gives nothing.
TEST(SettingsPaths, ConfigFolderRules) {
  // Turns a fixed answer into the callable that UserEnv expects; the inner lambda holds its own
  // copy.
  auto account = [](std::optional<std::string> h) { return [h] { return h; }; };
  struct Case {
    std::optional<std::string> xdg, home, account;
    std::optional<std::string> want;
  } cases[] = {
      {"/x/cfg", "/home/u", "/home/acct", "/x/cfg"},
      {"relative/cfg", "/home/u", "/home/acct", "/home/u/.config"},
      {"", "/home/u", std::nullopt, "/home/u/.config"},
      {std::nullopt, "/home/u", std::nullopt, "/home/u/.config"},
      {std::nullopt, "", "/home/acct", "/home/acct/.config"},
      {std::nullopt, std::nullopt, "/home/acct", "/home/acct/.config"},
      {"rel", "", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"/abs", std::nullopt, std::nullopt, "/abs"},
  };
  for (const Case& c : cases) {
    // UserEnv takes home before xdg, the reverse of the order in Case. Both are optional strings,
    // so a swap would compile and only show in the results.
    UserEnv env{c.home, c.xdg, account(c.account)};
    auto got = resolve_settings_path(env);
    if (!c.want) {
      EXPECT_FALSE(got) << *got;
      continue;
    }
    ASSERT_TRUE(got);
    // The folder name is spelled out instead of taken from kIdentifier: a changed constant would
    // make existing settings files unreachable, and this line catches it.
    EXPECT_EQ(*got, fs::path(*c.want) / "dev.brenvik.Brenvik" / "settings.json");
  }
}

TEST(SettingsPaths, UidWithoutPasswdEntryResolvesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unknown uid";
  // Giving up root cannot be undone, so the switch happens in a child and the test process keeps
  // its rights.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit alone, so it never runs the remaining tests or the parent's
  // exit handlers. Each step has its own code, which tells the parent what went wrong.
  if (child == 0) {
    const uid_t ghost = 54321;
    // The uid must have no passwd entry, or the test would prove nothing. The group changes first,
    // because after setuid the process may no longer change it.
    if (getpwuid(ghost) != nullptr || setgid(ghost) != 0 || setuid(ghost) != 0) _exit(2);
    // The real account_home_dir is used here, not a fixed answer, since its lookup of an unknown
    // uid is what is tested.
    UserEnv env{std::nullopt, std::nullopt, account_home_dir};
    if (account_home_dir()) _exit(3);
    if (resolve_settings_path(env)) _exit(4);
    SettingsState state(make_default_settings(), env);
    auto held = state.lock();
    auto r = save_settings(state, held, make_default_settings());
    if (r || r.error() != "cannot resolve config dir") _exit(5);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SettingsFiles, SaveCreatesFoldersAndKeepsABadFile) {
  SettingsState state(make_default_settings(), env);
  Settings s = sample();
  {
    auto held = state.lock();
    ASSERT_TRUE(save_settings(state, held, s));
  }
  EXPECT_EQ(read_file(path), serialize_settings(s));
  // A successful save also makes the saved value the current one.
  EXPECT_EQ(snapshot_settings(state), s);
  EXPECT_FALSE(fs::exists(path.string() + ".bad")) << "a good file is simply replaced";

  // The file is spoilt while the state lives on, so the save must look at what is on disk now and
  // not rely on its own earlier write.
  write_file(path, "{\"filePrefix\": \"typo\",,}");
  s.filePrefix = "next";
  {
    auto held = state.lock();
    ASSERT_TRUE(save_settings(state, held, s));
  }
  EXPECT_EQ(read_file(path.string() + ".bad"), "{\"filePrefix\": \"typo\",,}");
  EXPECT_EQ(read_file(path), serialize_settings(s));
  // Besides the file and its copy aside, nothing may remain in the folder, a temporary file of the
  // atomic write included.
  for (auto& e : fs::directory_iterator(path.parent_path()))
    EXPECT_TRUE(e.path() == path || e.path().string() == path.string() + ".bad") << e.path();
}

namespace {

// What one start does to the file: load it, then save as the version bookkeeping does.
struct Start {
  Settings loaded;
  std::string said;  // standard error
  Result<void> saved;
};

Start start_once(const UserEnv& env) {
  ::testing::internal::CaptureStderr();
  // The capture covers only the load; what the save prints is not part of said. The result of the
  // save replaces ok() further down.
  Start st{load_settings(env), "", ok()};
  st.said = ::testing::internal::GetCapturedStderr();
  // Each call builds a new state, so only the file carries anything from one start to the next.
  SettingsState state(st.loaded, env);
  Settings next = st.loaded;
  next.lastVersion = "1.0.2";
  auto held = state.lock();
  st.saved = save_settings(state, held, next);
  return st;
}

}  // namespace

// A file that cannot be read is never replaced (its values may be the user's); one that
// was read and does not parse is kept aside, and an earlier one aside is never replaced.
TEST_F(SettingsFiles, TwoStartsNeverLoseTheUsersFile) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* said;         // in the load's report; nothing: silent
    const char* save_error;   // nothing: both saves succeed
  } cases[] = {
      {"folder in its place", [&] { fs::create_directories(path / "inner"); }, "Is a directory", "Is a directory"},
      // A FIFO of our own stands in for a device: a regression must not replace /dev/null.
      {"link to a FIFO", [&] {
         ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
         fs::create_symlink(root / "fifo", path);
       }, "not a regular file", "fifo is not a regular file"},
      {"typo, read-only", [&] { write_file(path, "{\"filePrefix\": \"typo\",,}"); fs::permissions(path, fs::perms(0400)); },
       nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty config folder. The FIFO lies outside it and is reached
    // through a link, which remove_all deletes without following, so it can be checked after the
    // loop.
    fs::remove_all(root / "config");
    fs::create_directories(path.parent_path());
    c.arrange();
    // The second round shows that the first did no harm: an unreadable file gives the same error
    // again, while a file with a typo has by then been replaced by a good one and needs no further
    // copy.
    for (int round = 1; round <= 2; ++round) {
      Start st = start_once(env);
      if (c.said) {
        // A search from the end that may only match at position 0 tests for a prefix: the report
        // must begin with this text.
        EXPECT_EQ(st.said.rfind("[settings] cannot read " + path.string() + ": ", 0), 0u) << st.said;
        EXPECT_NE(st.said.find(c.said), std::string::npos) << st.said;
      } else {
        EXPECT_EQ(st.said, "");
      }
      if (c.save_error) {
        ASSERT_FALSE(st.saved);
        EXPECT_NE(st.saved.error().find(c.save_error), std::string::npos) << st.saved.error();
      } else {
        ASSERT_TRUE(st.saved) << st.saved.error();
      }
    }
    if (c.save_error) {
      EXPECT_FALSE(fs::exists(path.string() + ".bad"));
      // symlink_status looks at the link itself, so a link replaced by a regular file would be
      // noticed.
      EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(path))) << "left as it was";
    } else {
      EXPECT_EQ(read_file(path.string() + ".bad"), "{\"filePrefix\": \"typo\",,}");
      EXPECT_FALSE(fs::exists(path.string() + ".bad.2")) << "the second start found a good file";
      // The file had mode 0400. Its replacement keeps that mode and gains what the owner needs to
      // read and write, which makes 0600.
      EXPECT_EQ((fs::status(path).permissions() & fs::perms::all), fs::perms(0600)) << "owner can read and write";
      // Another typo later: kept too, beside the first.
      write_file(path, "oops");
      ASSERT_TRUE(start_once(env).saved);
      EXPECT_EQ(read_file(path.string() + ".bad"), "{\"filePrefix\": \"typo\",,}");
      EXPECT_EQ(read_file(path.string() + ".bad.2"), "oops");
    }
  }
  EXPECT_TRUE(fs::is_fifo(root / "fifo")) << "the FIFO stays a FIFO";
}

// The reported fault itself: a normal user's mode-000 file of custom values. Root reads
// through mode 000, so as root the check runs in a child switched to an unprivileged uid.
TEST_F(SettingsFiles, ModeZeroFileOfANormalUserIsLeftAlone) {
  // Root switches to another uid in the child, while any other user keeps their own.
  const uid_t user = geteuid() == 0 ? 65534 : geteuid();
  const std::string custom = serialize_settings(sample());
  write_file(path, custom);
  fs::permissions(path, fs::perms::none);
  // The folders change owner as well. The child can then reach the file and write beside it, so
  // the refused save comes from the file's own mode and not from the folder.
  for (const fs::path& p : {root, root / "config", path.parent_path(), path})
    ASSERT_EQ(::chown(p.c_str(), user, user), 0) << p;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The user id goes last: once it is given up, the process may no longer change its groups.
    // Left-over groups of root could still grant access.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(user, user, user) != 0 ||
                           setresuid(user, user, user) != 0))
      _exit(2);
    for (int round = 1; round <= 2; ++round) {
      Start st = start_once(env);
      // The exit code names the step and the round: 11 is the load of the first start, 22 the save
      // of the second.
      if (st.said.find("Permission denied") == std::string::npos) _exit(10 + round);
      if (st.saved || st.saved.error().find("cannot be read") == std::string::npos) _exit(20 + round);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::none);
  EXPECT_FALSE(fs::exists(path.string() + ".bad"));
  // Done after the mode is checked, as it changes it. Without it, a parent that is not root could
  // not read the file back.
  fs::permissions(path, fs::perms::owner_read);
  EXPECT_EQ(read_file(path), custom) << "the user's values are still there";
}

TEST_F(SettingsFiles, SaveKeepsModeAndSymlink) {
  write_file(root / "dotfiles" / "brenvik.json", "{}");
  fs::create_directories(path.parent_path());
  fs::create_symlink(root / "dotfiles" / "brenvik.json", path);
  // Mode 0600 differs from what a new file commonly gets, so a save that created the target anew
  // without copying the mode would show.
  fs::permissions(root / "dotfiles" / "brenvik.json", fs::perms::owner_read | fs::perms::owner_write);
  SettingsState state(make_default_settings(), env);
  {
    auto held = state.lock();
    ASSERT_TRUE(save_settings(state, held, sample()));
  }
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(read_file(root / "dotfiles" / "brenvik.json"), serialize_settings(sample()));
  EXPECT_EQ(fs::status(root / "dotfiles" / "brenvik.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SettingsFiles, WriteFailuresKeepTheCurrentValue) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int errnum;
  } cases[] = {
      {"config folder is a file",
       [&] { write_file(root / "config" / std::string(kIdentifier), "x"); }, ENOTDIR},
      {"settings.json is a folder", [&] { fs::create_directories(path / "inner"); }, EISDIR},
  };
  for (const Case& c : cases) {
    // Clears what the previous case put in place. The last case leaves its folder behind for the
    // check after the loop.
    fs::remove_all(root / "config");
    c.arrange();
    SettingsState state(make_default_settings(), env);
    auto held = state.lock();
    auto r = save_settings(state, held, sample());
    ASSERT_FALSE(r) << c.name;
    // The expected text comes from the error number through the program's own helper, so the test
    // does not depend on the wording of the C library.
    EXPECT_NE(r.error().find(system_error_text(c.errnum)), std::string::npos) << c.name << ": " << r.error();
    // The lock is still held from the save, so the value is read through it.
    EXPECT_EQ(state.current(held), make_default_settings()) << c.name;
  }
  // No temporary file is left behind by the failed rename.
  for (auto& e : fs::directory_iterator(path.parent_path())) EXPECT_EQ(e.path(), path);
}

// A merge checks types and ranges but does not sanitise: a stroke of 255 fits the field and is
// kept, while 256 does not and is refused. Names of afterCapture are case-sensitive, unknown keys
// are ignored, and null does not reset a field.
TEST(SettingsMerge, PatchTable) {
  struct Case {
    json patch;
    std::string error;  // empty: succeeds
    std::function<void(Settings&)> expect;
  } cases[] = {
      {json::object(), "", [](Settings&) {}},
      {{{"copyOnSave", false}}, "", [](Settings& s) { s.copyOnSave = false; }},
      {{{"afterCapture", "save"}, {"extra", 1}}, "", [](Settings& s) { s.afterCapture = AfterCapture::Save; }},
      {{{"annotationStroke", 255}}, "", [](Settings& s) { s.annotationStroke = 255; }},
      {{{"updateCheckedAt", 42}}, "", [](Settings& s) { s.updateCheckedAt = 42; }},
      {{{"hotkey", nullptr}}, "invalid settings: ", nullptr},
      {{{"annotationStroke", 256}}, "invalid settings: ", nullptr},
      {{{"annotationStroke", -1}}, "invalid settings: ", nullptr},
      {{{"annotationStroke", 1.5}}, "invalid settings: ", nullptr},
      {{{"afterCapture", "Editor"}}, "invalid settings: ", nullptr},
      {{{"copyOnSave", "true"}}, "invalid settings: ", nullptr},
      {{{"saveDir", json::array()}}, "invalid settings: ", nullptr},
  };
  // The base differs from the defaults in many fields, so a merge that started from defaults would
  // be noticed even with the empty patch.
  Settings base = sample();
  for (const Case& c : cases) {
    auto r = merge_settings_patch(base, c.patch);
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.patch.dump();
      EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
      EXPECT_GT(r.error().size(), c.error.size()) << "carries the reader's description";
      continue;
    }
    ASSERT_TRUE(r) << c.patch.dump() << ": " << r.error();
    Settings want = base;
    c.expect(want);
    EXPECT_EQ(*r, want) << c.patch.dump();
  }
  // The description must name the offending key, not only say that something is invalid.
  auto r = merge_settings_patch(base, {{"hotkey", nullptr}});
  EXPECT_NE(r.error().find("hotkey"), std::string::npos) << r.error();
}

namespace {

// Records what the hooks were asked to do, in order, so a test can check both that a hook ran and
// that it did not.
struct Calls {
  std::vector<std::string> hotkeys;  // the region hotkey of each registration
  std::vector<bool> autostart;
  bool fail_hotkey = false;
};

// The hooks keep a reference to calls, which must outlive them.
SettingsHooks hooks_for(Calls& calls) {
  SettingsHooks h;
  h.register_hotkeys = [&calls](const Settings& s) -> Result<void> {
    calls.hotkeys.push_back(s.hotkey);
    // The count is taken after the push, so only the first registration fails. The second, which
    // puts the old hotkeys back, must succeed.
    if (calls.fail_hotkey && calls.hotkeys.size() == 1) return err("hotkey Bad+Key is taken");
    return ok();
  };
  h.switch_autostart = [&calls](bool on) -> Result<void> {
    calls.autostart.push_back(on);
    return ok();
  };
  return h;
}

}  // namespace

// Each block has its own state and its own record of calls, but the file on disk carries over.
// Blocks that check that nothing was written therefore remove the config folder first.
TEST_F(SettingsFiles, UpdateSettingsCommand) {
  Settings start = make_default_settings();
  // The command sanitises its result, so the start value must already be clean for an empty patch
  // to return it unchanged.
  sanitize_settings(start, env);

  {  // An empty patch rewrites the file with the sanitised current value.
    SettingsState state(start, env);
    Calls calls;
    auto r = update_settings(state, json::object(), hooks_for(calls));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, start);
    EXPECT_EQ(read_file(path), serialize_settings(start));
    EXPECT_TRUE(calls.hotkeys.empty());
    EXPECT_TRUE(calls.autostart.empty());
  }
  {  // Any hotkey key re-registers all; other keys register none.
    SettingsState state(start, env);
    Calls calls;
    ASSERT_TRUE(update_settings(state, {{"recordHotkey", "F9"}}, hooks_for(calls)));
    ASSERT_TRUE(update_settings(state, {{"copyOnSave", false}}, hooks_for(calls)));
    // Two updates ran, but only the one with a hotkey key reached the hook.
    EXPECT_EQ(calls.hotkeys.size(), 1u);
    EXPECT_EQ(snapshot_settings(state).recordHotkey, "F9");
    EXPECT_FALSE(snapshot_settings(state).copyOnSave);
  }
  {  // A failed registration restores the old hotkeys and changes nothing.
    SettingsState state(start, env);
    fs::remove_all(root / "config");
    Calls calls;
    calls.fail_hotkey = true;
    auto r = update_settings(state, {{"hotkey", "Bad+Key"}, {"copyOnSave", false}}, hooks_for(calls));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "hotkey Bad+Key is taken");
    // The new hotkeys are tried first; after the failure the old set is registered again. Only
    // then is the error returned, with neither state nor file touched.
    EXPECT_EQ(calls.hotkeys, (std::vector<std::string>{"Bad+Key", "CmdOrCtrl+Shift+A"}));
    EXPECT_EQ(snapshot_settings(state), start);
    EXPECT_FALSE(fs::exists(path));
  }
  {  // Sanitised values are what the page gets back.
    SettingsState state(start, env);
    Calls calls;
    auto r = update_settings(state, {{"annotationColor", "blue"}, {"filePrefix", "a/b:c?"}}, hooks_for(calls));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->annotationColor, "#ff3b30");
    EXPECT_EQ(r->filePrefix, "abc");
  }
  {  // A rejected patch touches no hook and no file.
    SettingsState state(start, env);
    fs::remove_all(root / "config");
    Calls calls;
    auto r = update_settings(state, {{"hotkey", nullptr}, {"autostart", false}}, hooks_for(calls));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("invalid settings: ", 0), 0u);
    EXPECT_TRUE(calls.hotkeys.empty());
    EXPECT_TRUE(calls.autostart.empty());
    EXPECT_FALSE(fs::exists(path));
  }
  {  // autostart off with an unwritable folder: the entry is switched, the save fails.
    SettingsState state(start, env);
    fs::remove_all(root / "config");
    // A plain file where the folder belongs makes the save fail with ENOTDIR, for root as well,
    // which a mode without write permission would not.
    write_file(root / "config" / std::string(kIdentifier), "not a folder");
    Calls calls;
    auto r = update_settings(state, {{"autostart", false}}, hooks_for(calls));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(system_error_text(ENOTDIR)), std::string::npos) << r.error();
    EXPECT_EQ(calls.autostart, std::vector<bool>{false});
    EXPECT_TRUE(snapshot_settings(state).autostart);
  }
}

// Three threads each change a field of their own. If reading, changing and saving were not one
// step under the lock, a thread could write back an old copy and undo another's change.
TEST_F(SettingsFiles, ConcurrentChangesLoseNoField) {
  Settings start = make_default_settings();
  sanitize_settings(start, env);
  SettingsState state(start, env);
  SettingsHooks none;
  // No patch here has a hotkey key, so register_hotkeys can stay unset.
  none.switch_autostart = [](bool) { return ok(); };
  const int rounds = 150;
  // A failed ASSERT inside the lambda only leaves the lambda, so the thread stops early and the
  // checks on the final values fail too.
  std::thread a([&] {
    for (int i = 0; i < rounds; ++i) ASSERT_TRUE(update_settings(state, {{"filePrefix", "a" + std::to_string(i)}}, none));
  });
  std::thread b([&] {
    for (int i = 0; i < rounds; ++i)
      ASSERT_TRUE(change_settings(state, [i](Settings& s) {
        s.updateCheckedAt = static_cast<uint64_t>(i + 1);
        return true;
      }));
  });
  std::thread c([&] {
    for (int i = 0; i < rounds; ++i) ASSERT_TRUE(update_settings(state, {{"ffmpegPath", "b" + std::to_string(i)}}, none));
  });
  a.join();
  b.join();
  c.join();
  Settings end = snapshot_settings(state);
  // The counter runs from 0 to 149, so the last texts are a149 and b149, while updateCheckedAt
  // stores i + 1 and ends at 150.
  EXPECT_EQ(end.filePrefix, "a" + std::to_string(rounds - 1));
  EXPECT_EQ(end.ffmpegPath, "b" + std::to_string(rounds - 1));
  EXPECT_EQ(end.updateCheckedAt, static_cast<uint64_t>(rounds));
  // The file must match the final value in memory: had the saves reached the disk in another order
  // than the changes, an older state would be left there.
  auto on_disk = parse_settings_text(read_file(path));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(*on_disk, end);
}

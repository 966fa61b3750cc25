// The dispatcher: exact routing, argument decoding with its messages, raw bodies,
// and the shell's own command bodies.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "app_fixture.h"
#include "app/commands.h"

namespace brenvik {
namespace {

using testing_app::AppFixture;
using testing_app::ScopedEnv;
using shell::Bytes;
using shell::Json;

using Dispatcher = AppFixture;

// Reads the whole file in binary mode, so no newline is translated. A file that can't be opened
// gives an empty string instead of an error, which is why the routing test first asserts that its
// text isn't empty.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The pages reach the backend only through web/src/api.ts: every command named there
// must be routed, and every routed command must be one a page can call.
TEST(Routing, TheCommandTableMatchesWhatThePagesCall) {
  const std::string api = slurp(BRENVIK_WEB_API);
  ASSERT_FALSE(api.empty());
  std::set<std::string> called;
  // Takes the quoted name that directly follows call(, raw( or invoke(, with an optional type
  // argument between: call<Settings>('get_settings') yields get_settings. A double-quoted name, or
  // a nested type argument such as call<Array<X>>('a'), doesn't match, so that command would be
  // absent from the called set.
  const std::regex name(R"re(\b(?:call|raw|invoke)(?:<[^>(]*>)?\(\s*'([a-z_]+)')re");
  for (auto it = std::sregex_iterator(api.begin(), api.end(), name); it != std::sregex_iterator(); ++it) {
    called.insert((*it)[1].str());
  }
  auto routed = routed_commands();
  // The set drops duplicates, so a size smaller than the list's reveals a command listed twice.
  // The comparison with the called names then works in both directions: an unrouted call and an
  // uncalled route each make the sets differ.
  const std::set<std::string> table(routed.begin(), routed.end());
  EXPECT_EQ(table.size(), routed.size()) << "a command is routed twice";
  EXPECT_EQ(table, called);
}

// No trimming, case folding or prefix matching takes place, and the message repeats the name
// exactly as it came. The empty name therefore expects "Command  not found" with two spaces, and
// the name ending in a newline carries it into the message.
TEST_F(Dispatcher, NamesMatchExactly) {
  for (const char* name : {"Get_Settings", "get_settings ", " get_settings", "get_setting", "get_settingss",
                           "GET_SETTINGS", "", "get_settings\n", "get-settings"}) {
    auto a = call(name, Json::object());
    EXPECT_EQ(a.error(), "Command " + std::string(name) + " not found") << '"' << name << '"';
  }
}

TEST_F(Dispatcher, KeyedArgumentFailures) {
  struct Case {
    const char* command;
    shell::Body body;
    std::string error;
  };
  // An empty object, null, an array and a key in the wrong case all count as a missing key, while
  // a bytes payload has its own message. For u32, -1 and 4294967296 (one above the maximum
  // 4294967295) are invalid values, but 1.0 is an invalid type although it is a whole number. In
  // the last case the region is a list of five numbers and draws no complaint; the error is about
  // bar.
  const std::vector<Case> cases = {
      {"overlay_info", Json::object(),
       "invalid args `monitorId` for command `overlay_info`: command overlay_info missing required key monitorId"},
      {"overlay_info", Json(nullptr),
       "invalid args `monitorId` for command `overlay_info`: command overlay_info missing required key monitorId"},
      {"overlay_info", Json::array({1}),
       "invalid args `monitorId` for command `overlay_info`: command overlay_info missing required key monitorId"},
      {"overlay_info", Json{{"monitorid", 1}},
       "invalid args `monitorId` for command `overlay_info`: command overlay_info missing required key monitorId"},
      {"overlay_info", Json{{"monitorId", "1"}},
       "invalid args `monitorId` for command `overlay_info`: invalid type: string \"1\", expected u32"},
      {"overlay_pixels", Json{{"monitorId", -1}},
       "invalid args `monitorId` for command `overlay_pixels`: invalid value: integer `-1`, expected u32"},
      {"overlay_ready", Json{{"monitorId", 4294967296ull}},
       "invalid args `monitorId` for command `overlay_ready`: invalid value: integer `4294967296`, expected u32"},
      {"begin_annotation", Json{{"monitorId", 1.0}},
       "invalid args `monitorId` for command `begin_annotation`: invalid type: floating point `1.0`, expected u32"},
      {"overlay_info", Json{{"monitorId", nullptr}},
       "invalid args `monitorId` for command `overlay_info`: invalid type: null, expected u32"},
      {"overlay_info", Bytes{1, 2, 3},
       "invalid args `monitorId` for command `overlay_info`: command overlay_info expected a value for key "
       "monitorId but the IPC call used a bytes payload"},
      {"debug_log", Bytes{'h', 'i'},
       "invalid args `message` for command `debug_log`: command debug_log expected a value for key message but "
       "the IPC call used a bytes payload"},
      {"debug_log", Json{{"message", 5}},
       "invalid args `message` for command `debug_log`: invalid type: integer `5`, expected a string"},
      {"update_settings", Json{{"patch", Json::array()}},
       "invalid args `patch` for command `update_settings`: invalid type: sequence, expected a map"},
      {"update_settings", Json{{"patch", "{}"}},
       "invalid args `patch` for command `update_settings`: invalid type: string \"{}\", expected a map"},
      {"update_settings", Json::object(),
       "invalid args `patch` for command `update_settings`: command update_settings missing required key patch"},
      {"finish_region", Json{{"region", {{"monitorId", 1}, {"x", 0}, {"y", 0}, {"width", 5}}}},
       "invalid args `region` for command `finish_region`: missing field `height`"},
      {"start_recording", Json{{"bar", nullptr}},
       "invalid args `region` for command `start_recording`: command start_recording missing required key region"},
      {"start_recording",
       Json{{"region", {1, 2, 3, 4, 5}}, {"bar", "wide"}},
       "invalid args `bar` for command `start_recording`: invalid type: string \"wide\", expected struct Bar"},
  };
  for (const auto& c : cases) {
    auto a = call(c.command, c.body);
    EXPECT_EQ(a.error(), c.error) << c.command;
  }
  // Nothing of a refused update reached the settings or the disk.
  EXPECT_EQ(snapshot_settings(settings()), make_default_settings());
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

// A key given twice inside a Region is refused; the parsed body alone would have kept
// the last value.
TEST_F(Dispatcher, RegionRefusesARepeatedKey) {
  // The body is kept as JSON text, because a repeated key is gone once the text has become a Json
  // value.
  struct Case {
    const char* command;
    const char* body;
    std::string error;
  };
  // In the last case it is the argument itself that repeats. The second region replaces the first,
  // so what gets decoded is {"x":1}, and the complaint is the missing monitorId rather than a
  // duplicate.
  const std::vector<Case> cases = {
      {"finish_region", R"({"region":{"monitorId":1,"x":1,"y":0,"x":2,"width":5,"height":5}})",
       "invalid args `region` for command `finish_region`: duplicate field `x`"},
      {"start_recording", R"({"region":{"monitorId":1,"x":1,"y":0,"width":5,"height":5,"height":6},"bar":null})",
       "invalid args `region` for command `start_recording`: duplicate field `height`"},
      // Keys a Region does not read may repeat; the region then fails (or not) on its own.
      {"finish_region", R"({"region":{"monitorId":1,"x":1,"y":0,"z":1,"z":2,"width":5}})",
       "invalid args `region` for command `finish_region`: missing field `height`"},
      {"finish_region", R"({"region":{"monitorId":1,"x":1,"y":0,"width":5,"height":5},"region":{"x":1}})",
       "invalid args `region` for command `finish_region`: missing field `monitorId`"},
  };
  for (const auto& c : cases) {
    // The parser fills this map next to the body, and both must travel in the same request. With
    // an empty map the dispatcher would see x = 2 in the first case and have no sign that x = 1
    // came before it.
    std::map<std::string, std::vector<std::string>> repeated;
    auto body = shell::parse_request_body(c.body, repeated);
    ASSERT_TRUE(body) << c.body;
    testing_app::Answer a;
    // The request is assembled by hand because the fixture's call() is given a finished body and
    // has no place for the map of repeated keys.
    shell::Request q{c.command, std::move(*body), {}, "main", nullptr, std::move(repeated)};
    dispatch_command(*app, std::move(q), a.responder(c.command));
    EXPECT_EQ(a.error(), c.error) << c.body;
  }
}

// The map has one entry per top-level argument that is an object with repeats, and lists a key
// once for each time it appears beyond the first. So a gives {"k"} and a2, with three j, gives
// {"j", "j"}. The repeats inside a's nested n and inside the array b are not recorded, and c gets
// no entry because its key appears once.
TEST(RequestBody, RepeatedKeysArePerArgumentObject) {
  std::map<std::string, std::vector<std::string>> repeated;
  auto body = shell::parse_request_body(
      R"({"a":{"k":1,"k":2,"n":{"k":3,"k":4}},"b":[{"k":1,"k":2}],"c":{"k":1},"a2":{"j":1,"j":2,"j":3}})", repeated);
  ASSERT_TRUE(body);
  // The value itself follows the last occurrence: k is 1, then 2, and 2 remains.
  EXPECT_EQ((*body)["a"]["k"], 2);
  const std::map<std::string, std::vector<std::string>> expected = {{"a", {"k"}}, {"a2", {"j", "j"}}};
  EXPECT_EQ(repeated, expected);
  // Text that breaks off in the middle gives a false result, not a partial body.
  EXPECT_FALSE(shell::parse_request_body("{\"a\":", repeated));
}

// The x-path header is valid in each call, so the body's type is the one thing left to refuse. The
// final check shows that the refusal comes before anything is written to that path.
TEST_F(Dispatcher, RawCommandsRefuseJsonBodies) {
  for (const char* command : {"edit_png", "save_png", "copy_png", "save_png_as"}) {
    for (const shell::Body& body : {shell::Body(Json::object()), shell::Body(Json(nullptr))}) {
      EXPECT_EQ(call(command, body, {{"x-path", (dir / "out.png").string()}}).error(), "expected a binary body")
          << command;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
}

TEST_F(Dispatcher, CommandsWithoutArgumentsIgnoreTheBody) {
  // The expected value goes through text and back, just as the answer does below, so both sides
  // are compared after the same conversion.
  Json expected = Json::parse(settings_to_json(snapshot_settings(settings())).dump());
  // Bytes, an object with unknown keys and a bare string would each be a poor fit for a command
  // that decodes arguments. Here each must give the same answer as a call with no body.
  for (const shell::Body& body : {shell::Body(Bytes{9, 9}), shell::Body(Json{{"extra", 1}, {"more", {1, 2}}}),
                                  shell::Body(Json("text"))}) {
    auto a = call("get_settings", body);
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(Json::parse((*a.slot)->text), expected);
  }
  // A command that does decode its arguments also ignores keys it doesn't know: level has no
  // effect on the result.
  auto extra = call("debug_log", Json{{"message", "hi"}, {"level", "info"}});
  ASSERT_TRUE(extra.ok()) << extra.error();
  EXPECT_EQ((*extra.slot)->text, "null");
}

// The answers are compared as text, because equality of parsed objects need not say anything about
// the order of their keys.
TEST_F(Dispatcher, RecordsKeepTheirKeyOrder) {
  // Both variables influence these answers, so they are pinned here; otherwise the result would
  // depend on the session that runs the test.
  ScopedEnv session("XDG_SESSION_TYPE", "x11");
  ScopedEnv debug("BRENVIK_DEBUG", nullptr);
  EXPECT_EQ((*call("platform_info", Json()).slot)->text,
            R"({"os":"linux","screenPermission":true,"wayland":false,"installIssue":null})");
  EXPECT_EQ((*call("debug_options", Json()).slot)->text,
            R"({"enabled":false,"dumpDir":null,"autoSelect":null,"autoAction":null})");
  auto settings_answer = call("get_settings", Json()).json();
  std::vector<std::string> keys;
  // Iteration must follow the order in the answer's text. Sorted keys would put afterCapture ahead
  // of hotkey, and the checks on the first and fifth key would fail.
  for (auto& [k, _] : settings_answer.items()) keys.push_back(k);
  // This has to be an ASSERT: front(), keys[4] and back() below are undefined on a list that is
  // too short.
  ASSERT_EQ(keys.size(), 18u);
  EXPECT_EQ(keys.front(), "hotkey");
  EXPECT_EQ(keys[4], "afterCapture");
  EXPECT_EQ(keys.back(), "lastVersion");
}

// WAYLAND_DISPLAY stays set throughout and must not sway the answer. XDG_SESSION_TYPE alone
// decides, compared without regard to case but without trimming, so "WayLand" counts and "wayland
// " with its trailing space does not. Changing it between calls also shows that no earlier answer
// is cached.
TEST_F(Dispatcher, PlatformInfoReadsTheSessionTypeAtTheCall) {
  ScopedEnv wayland_display("WAYLAND_DISPLAY", "wayland-0");
  struct Case {
    const char* session;
    bool wayland;
  };
  for (const Case& c : {Case{"WAYLAND", true}, Case{"wayland", true}, Case{"WayLand", true}, Case{"x11", false},
                        Case{nullptr, false}, Case{"wayland ", false}, Case{"", false}}) {
    ScopedEnv session("XDG_SESSION_TYPE", c.session);
    EXPECT_EQ(call("platform_info", Json()).json()["wayland"], c.wayland) << (c.session ? c.session : "(unset)");
  }
}

TEST_F(Dispatcher, DebugLogWritesOnlyWhileDebugging) {
  {
    // A null value here means that the variable is unset, which is different from the empty value
    // in the second block.
    ScopedEnv debug("BRENVIK_DEBUG", nullptr);
    ::testing::internal::CaptureStderr();
    auto a = call("debug_log", Json{{"message", "quiet"}});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ((*a.slot)->text, "null");
    EXPECT_EQ(call("debug_options", Json()).json()["enabled"], false);
  }
  {
    // Being set is what turns debugging on, even with an empty value. A check for non-empty text
    // would leave it off and fail this block.
    ScopedEnv debug("BRENVIK_DEBUG", "");
    ::testing::internal::CaptureStderr();
    auto a = call("debug_log", Json{{"message", "probe says hi"}});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[brenvik] [ui] probe says hi\n");
    // The answer is null in both blocks, so a page can't tell from it whether its message was
    // written.
    EXPECT_EQ((*a.slot)->text, "null");
    EXPECT_EQ(call("debug_options", Json()).json()["enabled"], true);
  }
}

// The first call must change both the settings in memory and the file; the second must find the
// flag already set and leave the disk alone.
TEST_F(Dispatcher, DismissWelcomeSavesOnce) {
  auto first = call("dismiss_welcome", Json());
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ((*first.slot)->text, "null");
  ASSERT_TRUE(std::filesystem::exists(settings_file()));
  EXPECT_TRUE(snapshot_settings(settings()).welcomeShown);
  // The space after the colon is part of the match, so this also depends on the file's formatting.
  EXPECT_NE(slurp(settings_file()).find("\"welcomeShown\": true"), std::string::npos);

  // A second call must not write: a marker in the file survives it.
  { std::ofstream(settings_file(), std::ios::trunc) << "marker"; }
  // The temporary stream above was closed at its semicolon, so the marker is on disk before this
  // call runs.
  auto second = call("dismiss_welcome", Json());
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(slurp(settings_file()), "marker");
}

TEST_F(Dispatcher, DismissWelcomeAnswersTheWriteError) {
  // A file where the configuration folder should be: the save cannot create it.
  { std::ofstream(dir / "config") << "not a folder"; }
  auto a = call("dismiss_welcome", Json());
  EXPECT_FALSE(a.ok());
  EXPECT_FALSE(a.error().empty());
  // The flag in memory must not run ahead of the disk. If it stayed true after the failed save,
  // the next call would take the welcome as recorded and skip writing it.
  EXPECT_FALSE(snapshot_settings(settings()).welcomeShown);
}

// A patch of the right shape with unusable values is corrected, not refused: "blue" comes back as
// #ff3b30 and a stroke of 9 as 5. The answer carries the corrected settings, so the caller must
// adopt those instead of what it sent.
TEST_F(Dispatcher, UpdateSettingsAnswersTheSanitisedValue) {
  auto a = call("update_settings", Json{{"patch", {{"annotationColor", "blue"}, {"annotationStroke", 9}}}});
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a.json()["annotationColor"], "#ff3b30");
  EXPECT_EQ(a.json()["annotationStroke"], 5);
  EXPECT_EQ(snapshot_settings(settings()).annotationStroke, 5);
  EXPECT_TRUE(std::filesystem::exists(settings_file()));
}

TEST_F(Dispatcher, SmallShellCommands) {
  EXPECT_EQ((*call("request_screen_permission", Json()).slot)->text, "true");
  EXPECT_EQ((*call("open_screen_permission_settings", Json()).slot)->text, "null");
  // No window exists here: showing answers null and opens nothing.
  for (const char* c : {"welcome_ready", "show_settings", "update_ready"}) {
    EXPECT_EQ((*call(c, Json()).slot)->text, "null") << c;
  }
  // The three commands above must not create a window as a side effect when theirs is absent.
  EXPECT_TRUE(app->window_labels().empty());
}

}  // namespace
}  // namespace brenvik

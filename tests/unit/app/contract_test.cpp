// The records the pages read are declared twice: written by the C++ serialisers and
// typed by hand in web/src/types.ts. A field renamed on one side passes both builds,
// so the keys are compared here, from the real serialisers and the real type file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "base/settings.h"
#include "capture/session/focus_tracker.h"
#include "capture/session/session.h"
#include "record/status.h"
#include "update/state.h"

namespace brenvik {
namespace {

using Keys = std::set<std::string>;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The member names of one `{ ... }` body: `name: type;` or `'quoted:name': type;`.
Keys members(const std::string& body) {
  Keys keys;
  const std::regex member(R"re((?:^|[{;\n])\s*(?:'([^']+)'|([A-Za-z_][A-Za-z0-9_]*))\??\s*:)re");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), member); it != std::sregex_iterator(); ++it) {
    keys.insert((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
  }
  return keys;
}

// Every `export interface Name { ... }` of the type file, by name.
std::map<std::string, Keys> interfaces(const std::string& ts) {
  std::map<std::string, Keys> out;
  const std::regex decl(R"re(export interface (\w+) \{([^}]*)\})re");
  for (auto it = std::sregex_iterator(ts.begin(), ts.end(), decl); it != std::sregex_iterator(); ++it) {
    out[(*it)[1].str()] = members((*it)[2].str());
  }
  return out;
}

// The variants of `export type Name = | { ... } | { ... };`, keyed by their tag value.
std::map<std::string, Keys> union_variants(const std::string& ts, const std::string& name, const std::string& tag) {
  std::map<std::string, Keys> out;
  const auto start = ts.find("export type " + name + " =");
  if (start == std::string::npos) return out;
  const auto end = ts.find(";\n\n", start);
  const std::string text = ts.substr(start, end - start);
  const std::regex variant(R"re(\{([^}]*)\})re");
  const std::regex tag_value(tag + R"re(\s*:\s*'([^']+)')re");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), variant); it != std::sregex_iterator(); ++it) {
    const std::string body = (*it)[1].str();
    std::smatch m;
    if (std::regex_search(body, m, tag_value)) out[m[1].str()] = members(body);
  }
  return out;
}

Keys keys_of(const nlohmann::ordered_json& j) {
  Keys keys;
  for (const auto& [k, v] : j.items()) keys.insert(k);
  return keys;
}

Keys keys_of(const std::string& serialized) { return keys_of(nlohmann::ordered_json::parse(serialized)); }

class Contract : public testing::Test {
 protected:
  const std::string ts = slurp(BRENVIK_WEB_TYPES);
  const std::map<std::string, Keys> types = interfaces(ts);

  Keys declared(const std::string& name) const {
    auto it = types.find(name);
    return it == types.end() ? Keys{} : it->second;
  }
};

TEST_F(Contract, EveryRecordThePagesReadHasTheKeysTheBackendWrites) {
  ASSERT_FALSE(types.empty()) << "no interface read from " << BRENVIK_WEB_TYPES;

  UpdateStatus status;
  status.phase.kind = UpdatePhase::Kind::Idle;
  const std::map<std::string, Keys> written = {
      {"Settings", keys_of(settings_to_json(Settings{}))},
      {"OverlayInfo", keys_of(overlay_info_json(OverlayInfo{}))},
      {"RecordingStatus", keys_of(serialize_recording_status(RecordingStatus{}))},
      {"RecordingStopped", keys_of(serialize_recording_stopped(true))},
      {"UpdateStatus", keys_of(serialize_update_status(status))},
      {"PlatformInfo", keys_of(platform_info())},
      {"DebugOptions", keys_of(debug_options())},
      {"CursorMove", keys_of(nlohmann::ordered_json(cursor_move_json(CursorMove{})))},
  };
  for (const auto& [name, keys] : written) {
    EXPECT_FALSE(keys.empty()) << name;
    EXPECT_EQ(declared(name), keys) << "web/src/types.ts `" << name << "` and the backend's record differ";
  }
}

TEST_F(Contract, EveryUpdatePhaseHasTheKeysTheBackendWrites) {
  const auto variants = union_variants(ts, "UpdatePhase", "phase");
  const std::map<std::string, UpdatePhase::Kind> kinds = {{"idle", UpdatePhase::Kind::Idle},
                                                         {"checking", UpdatePhase::Kind::Checking},
                                                         {"installing", UpdatePhase::Kind::Installing},
                                                         {"failed", UpdatePhase::Kind::Failed}};
  Keys names;
  for (const auto& [name, kind] : kinds) {
    UpdatePhase phase;
    phase.kind = kind;
    const auto j = nlohmann::ordered_json::parse(serialize_update_phase(phase));
    ASSERT_TRUE(j.contains("phase"));
    names.insert(j["phase"].get<std::string>());
    auto it = variants.find(j["phase"].get<std::string>());
    ASSERT_NE(it, variants.end()) << "web/src/types.ts has no UpdatePhase '" << j["phase"] << "'";
    EXPECT_EQ(it->second, keys_of(j)) << "UpdatePhase '" << name << "'";
  }
  Keys typed;
  for (const auto& [name, keys] : variants) typed.insert(name);
  EXPECT_EQ(typed, names);
}

// Every event the backend sends is typed for the pages, and the pages type no event
// that nothing sends.
TEST_F(Contract, TheEventsThePagesTypeAreTheEventsTheBackendSends) {
  Keys sent;
  const std::regex emit(R"re(\bemit(?:_to)?\((?:[^;"]|\n)*?"([a-z]+[:-][a-z-]+)")re");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(BRENVIK_SOURCE_DIR)) {
    if (entry.path().extension() != ".cpp") continue;
    const std::string code = slurp(entry.path());
    for (auto it = std::sregex_iterator(code.begin(), code.end(), emit); it != std::sregex_iterator(); ++it) {
      sent.insert((*it)[1].str());
    }
  }
  EXPECT_EQ(declared("EventPayloads"), sent);
}

// The contract test itself would pass on two empty sets; it must see a renamed field.
TEST(ContractReader, ReadsMembersAndVariantsOfTheTypeFileStyle) {
  const std::string ts =
      "export interface A {\n  one: string;\n  twoWords?: number | null;\n  'quoted:key': B;\n}\n\n"
      "export type P =\n  | { phase: 'idle' }\n  | { phase: 'busy'; done: number };\n\n";
  const auto found = interfaces(ts);
  ASSERT_EQ(found.count("A"), 1u);
  EXPECT_EQ(found.at("A"), (Keys{"one", "twoWords", "quoted:key"}));
  const auto variants = union_variants(ts, "P", "phase");
  EXPECT_EQ(variants.at("idle"), (Keys{"phase"}));
  EXPECT_EQ(variants.at("busy"), (Keys{"phase", "done"}));
}

}  // namespace
}  // namespace brenvik

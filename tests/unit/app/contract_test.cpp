// The records the pages read are declared twice: written by the C++ serialisers and
// typed by hand in web/src/types.ts; what the pages send is written in web/src/api.ts
// and read by the dispatcher. A field renamed on one side passes both builds, so the
// keys are compared here, from the real serialisers, the real type file, the pages'
// calls and the dispatcher's readers.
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
#include "app/dispatch.h"
#include "base/settings.h"
#include "capture/output/region.h"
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

// What one command call carries besides its name.
struct Sent {
  Keys args;     // keys of its JSON argument object
  Keys headers;  // request headers
  bool raw = false;  // a binary body in place of the arguments
  bool operator==(const Sent&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Sent& s) {
  os << "{args:";
  for (const auto& k : s.args) os << " " << k;
  os << "; headers:";
  for (const auto& k : s.headers) os << " " << k;
  return os << "; " << (s.raw ? "raw" : "json") << " body}";
}

// The keys at the top level of a `{ ... }` object literal starting at `open`:
// shorthand `name`, `name: value`, `'quoted-name': value`.
Keys literal_keys(const std::string& text, std::size_t open) {
  Keys keys;
  int depth = 0;
  std::size_t close = open;
  for (; close < text.size(); ++close) {
    if (text[close] == '{' || text[close] == '(') ++depth;
    if ((text[close] == '}' || text[close] == ')') && --depth == 0) break;
  }
  std::string top;  // the literal with nested brackets blanked out
  depth = 0;
  for (std::size_t i = open + 1; i < close; ++i) {
    const char c = text[i];
    if (c == '{' || c == '(' || c == '[') ++depth;
    if (depth == 0) top += c;
    if (c == '}' || c == ')' || c == ']') --depth;
  }
  const std::regex key(R"re((?:^|,)\s*(?:'([^']+)'|([A-Za-z_]\w*))\s*(?=[,:]|$))re");
  for (auto it = std::sregex_iterator(top.begin(), top.end(), key); it != std::sregex_iterator(); ++it) {
    keys.insert((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
  }
  return keys;
}

// Each command the pages' api object sends, with what it sends: `call('name', {...})`,
// `invoke('name', {...}, options)` and `raw('name', body, {headers})`.
std::map<std::string, Sent> commands_sent(const std::string& api) {
  std::map<std::string, Sent> out;
  const std::regex send(R"re(\b(call|invoke|raw)(?:<[^>(]*>)?\('([a-z_]+)'\s*(,\s*)?)re");
  for (auto it = std::sregex_iterator(api.begin(), api.end(), send); it != std::sregex_iterator(); ++it) {
    Sent& s = out[(*it)[2].str()];
    std::size_t at = static_cast<std::size_t>(it->position(0) + it->length(0));
    if ((*it)[1].str() == "raw") {
      s.raw = true;
      // The body, then the headers' object when there is one.
      const std::size_t end = api.find_first_of(",)", at);
      if (end != std::string::npos && api[end] == ',') {
        const std::size_t open = api.find('{', end);
        if (open != std::string::npos) s.headers.merge(literal_keys(api, open));
      }
    } else if ((*it)[3].matched && api[at] == '{') {
      s.args.merge(literal_keys(api, at));
    }
  }
  return out;
}

// What the dispatcher reads for each command it routes, from its source: required
// arguments (`arg`, `record_arg`), optional ones (`body.find`), headers and a raw
// body, in the command's own entry or in the helper it names (`with_monitor_id<...>`).
std::map<std::string, Sent> commands_read(const std::string& code) {
  Sent none;
  auto reads = [](const std::string& text) {
    Sent s;
    const std::regex arg(R"re(\b(?:arg|record_arg)<[^>]*>\(q, "([^"]+)"|\bbody\.find\("([^"]+)"\))re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), arg); it != std::sregex_iterator(); ++it) {
      s.args.insert((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
    }
    const std::regex header(R"re(\bq\.header\("([^"]+)"\))re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), header); it != std::sregex_iterator(); ++it) {
      s.headers.insert((*it)[1].str());
    }
    s.raw = text.find("raw_body(q") != std::string::npos;
    return s;
  };
  std::map<std::string, Sent> helpers;
  const std::regex helper(R"re(\nvoid (\w+)\(const AppHandle& app, Request&[^)]*\) \{([\s\S]*?)\n\})re");
  for (auto it = std::sregex_iterator(code.begin(), code.end(), helper); it != std::sregex_iterator(); ++it) {
    helpers[(*it)[1].str()] = reads((*it)[2].str());
  }
  std::map<std::string, Sent> out;
  const auto table = code.find("kCommands = ");
  if (table == std::string::npos) return out;
  const std::string entries = code.substr(table, code.find("\n});", table) - table);
  const std::regex entry(R"re(\n    \{"([a-z_]+)",)re");
  std::vector<std::pair<std::string, std::size_t>> starts;
  for (auto it = std::sregex_iterator(entries.begin(), entries.end(), entry); it != std::sregex_iterator(); ++it) {
    starts.emplace_back((*it)[1].str(), static_cast<std::size_t>(it->position(0)));
  }
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1].second : entries.size();
    const std::string text = entries.substr(starts[i].second, end - starts[i].second);
    Sent s = reads(text);
    for (const auto& [name, helper_reads] : helpers) {
      if (text.find(name + "<") == std::string::npos) continue;
      s.args.insert(helper_reads.args.begin(), helper_reads.args.end());
      s.headers.insert(helper_reads.headers.begin(), helper_reads.headers.end());
      s.raw = s.raw || helper_reads.raw;
    }
    out[starts[i].first] = s;
  }
  return out;
}

// Every command the pages send is routed, and carries what its route reads: no key
// the dispatcher does not read, none it reads missing, no header or body of another kind.
TEST_F(Contract, EveryCommandThePagesSendCarriesWhatTheDispatcherReads) {
  const auto sent = commands_sent(slurp(BRENVIK_WEB_API));
  const auto read = commands_read(slurp(std::string(BRENVIK_SOURCE_DIR) + "/app/dispatch.cpp"));
  ASSERT_GE(sent.size(), 30u) << "too few commands read from " << BRENVIK_WEB_API;
  ASSERT_EQ(read.size(), routed_commands().size()) << "the dispatcher's table was not read whole";
  for (const auto& [name, what] : sent) {
    auto it = read.find(name);
    ASSERT_NE(it, read.end()) << "the pages send `" << name << "`, which the dispatcher does not route";
    EXPECT_EQ(what, it->second) << "`" << name << "`: web/src/api.ts sends what app/dispatch.cpp does not read";
  }
}

// The records the pages send are read by one list of keys each.
TEST_F(Contract, TheRecordsThePagesSendHaveTheKeysTheBackendReads) {
  const std::map<std::string, Keys> read = {
      {"Region", Keys(kRegionFields.begin(), kRegionFields.end())},
      {"Bar", Keys(kBarFields.begin(), kBarFields.end())},
  };
  for (const auto& [name, keys] : read) {
    EXPECT_EQ(declared(name), keys) << "web/src/types.ts `" << name << "` and the backend's reader differ";
  }
  // What is written back for the same records is read again as it stands.
  const Region region{1, 2, 3, 4, 5};
  EXPECT_EQ(region_from_json(region_to_json(region)).value(), region);
  const Bar bar{1.5, 2, 3, 4};
  EXPECT_EQ(bar_from_json(bar_to_json(bar)).value(), bar);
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

TEST(ContractReader, ReadsWhatTheApiSendsAndWhatTheDispatcherReads) {
  const std::string api =
      "  a: (id: number) => call<Info>('one', { monitorId: id, patch }),\n"
      "  b: () => call('two'),\n"
      "  c: (p: Bytes, path?: string) => path ? raw<string>('three', p, { 'x-path': enc(path) }) : raw('three', p),\n"
      "  d: (id: number) => invoke<X | null>('four', { monitorId }, bands ? { reuse: true, bands } : { reuse: true }),\n"
      "  e: (r: Region, b?: Bar | null) => call('five', { region: r, bar: b ?? null }),\n";
  const auto sent = commands_sent(api);
  EXPECT_EQ(sent.at("one"), (Sent{{"monitorId", "patch"}, {}, false}));
  EXPECT_EQ(sent.at("two"), Sent{});
  EXPECT_EQ(sent.at("three"), (Sent{{}, {"x-path"}, true}));
  EXPECT_EQ(sent.at("four"), (Sent{{"monitorId"}, {}, false}));
  EXPECT_EQ(sent.at("five"), (Sent{{"region", "bar"}, {}, false}));

  const std::string code =
      "template <void (*Body)(const AppHandle&, std::uint32_t, Responder)>\n"
      "void with_id(const AppHandle& app, Request& q, const Responder& r) {\n"
      "  if (auto id = arg<std::uint32_t>(q, \"monitorId\", u32_from_json, r)) Body(app, *id, r);\n"
      "}\n"
      "constexpr std::array kCommands = std::to_array<Command>({\n"
      "    {\"one\", with_id<one>},\n"
      "    {\"two\", no_args<two>},\n"
      "    {\"three\",\n"
      "     [](const AppHandle& app, Request& q, const Responder& r) {\n"
      "       if (auto png = raw_body(q, r)) three(app, std::move(*png), q.header(\"x-path\"), r);\n"
      "     }},\n"
      "    {\"five\",\n"
      "     [](const AppHandle& app, Request& q, const Responder& r) {\n"
      "       auto region = record_arg<Region>(q, \"region\", kRegionFields, region_from_json, r);\n"
      "       if (auto it = body.find(\"bar\"); it != body.end()) {}\n"
      "     }},\n"
      "});\n";
  const auto read = commands_read(code);
  ASSERT_EQ(read.size(), 4u);
  EXPECT_EQ(read.at("one"), (Sent{{"monitorId"}, {}, false}));
  EXPECT_EQ(read.at("two"), Sent{});
  EXPECT_EQ(read.at("three"), (Sent{{}, {"x-path"}, true}));
  EXPECT_EQ(read.at("five"), (Sent{{"region", "bar"}, {}, false}));
}

}  // namespace
}  // namespace brenvik

// The parser against the table that the settings page's recorder shares.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/accelerator.h"

using namespace brenvik;
using nlohmann::json;

namespace {

// Reads the file afresh on each call. A missing or malformed file makes the parse throw, so the
// test fails instead of passing on an empty table.
json table() {
  std::ifstream in(BRENVIK_ACCELERATORS_JSON);
  return json::parse(in);
}

// Folds both outcomes into one string, so a single comparison covers success and refusal. The text
// after "ok " is rebuilt from the parsed value, not echoed from the input.
std::string parsed(const std::string& text) {
  auto r = parse_accelerator(text);
  return r ? "ok " + shell::shortcut_text(*r) : "error " + r.error();
}

}  // namespace

TEST(Accelerator, ParserCasesOfTheSharedTable) {
  auto cases = table().at("parser");
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    std::string text = c.at("text");
    std::string want = c.contains("accelerator") ? "ok " + c.at("accelerator").get<std::string>()
                                                 : "error " + c.at("error").get<std::string>();
    EXPECT_EQ(parsed(text), want) << "text: \"" << text << "\"";
  }
}

TEST(Accelerator, EverythingTheRecorderProducesParsesToItself) {
  for (const auto& c : table().at("recorder")) {
    if (c.at("accelerator").is_null()) continue;
    std::string a = c.at("accelerator");
    EXPECT_EQ(parsed(a), "ok " + a);
  }
}

TEST(Accelerator, KeyListMatchesThePagesAndEveryKeyParses) {
  auto t = table();
  std::vector<std::string> keys = t.at("keys");
  // Compared as vectors, so a key out of order fails just as a missing one does.
  std::vector<std::string> ours(accelerator_keys().begin(), accelerator_keys().end());
  EXPECT_EQ(ours, keys);
  std::vector<std::string> bare = t.at("bareKeys");
  for (const auto& k : keys) {
    EXPECT_EQ(parsed("Alt+" + k), "ok Alt+" + k);
    // Checked both ways: a key listed in `bareKeys` must parse without a modifier, and one not
    // listed must be refused.
    bool alone = std::find(bare.begin(), bare.end(), k) != bare.end();
    EXPECT_EQ(parse_accelerator(k).ok(), alone) << k;
  }
}

// Reading Region and Bar as the pages send them.
#include <gtest/gtest.h>

#include <fstream>

#include "capture/output/region.h"

namespace brenvik {
namespace {

using nlohmann::json;

// A region may come as an object, where unknown keys are ignored, or as an array in the order
// monitorId, x, y, width, height. For objects every present value is checked before a missing key
// is reported. Missing keys are then named in the array's order, not in byte order: with only y
// and height given, the error names monitorId.
TEST(RegionJson, Cases) {
  struct Case {
    // The spelling of a number decides its type. 10.0 and 1e3 parse as floating point and are
    // refused even though their values are whole. -1 and 4294967296 are integers outside the u32
    // range, so they give "invalid value" instead of "invalid type".
    const char* text;
    // No value means the text must be refused with exactly the error in the next field.
    std::optional<Region> region;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"monitorId":1,"x":10,"y":20,"width":300,"height":200})", Region{1, 10, 20, 300, 200}, ""},
      {"[1, 10, 20, 300, 200]", Region{1, 10, 20, 300, 200}, ""},
      {R"({"height":2,"width":1,"y":0,"x":0,"monitorId":4294967295,"extra":"ok"})", Region{4294967295u, 0, 0, 1, 2}, ""},
      {R"({"monitorId":1,"x":10,"y":20,"width":300})", std::nullopt, "missing field `height`"},
      {R"({"x":10})", std::nullopt, "missing field `monitorId`"},
      {R"({"monitorId":1,"x":10.0,"y":20,"width":300,"height":200})", std::nullopt,
       "invalid type: floating point `10.0`, expected u32"},
      {R"({"monitorId":1,"x":1e3,"y":20,"width":300,"height":200})", std::nullopt,
       "invalid type: floating point `1000.0`, expected u32"},
      {R"({"monitorId":1,"x":-1,"y":20,"width":300,"height":200})", std::nullopt,
       "invalid value: integer `-1`, expected u32"},
      {R"({"monitorId":1,"x":4294967296,"y":20,"width":300,"height":200})", std::nullopt,
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"monitorId":"1","x":1,"y":20,"width":300,"height":200})", std::nullopt,
       "invalid type: string \"1\", expected u32"},
      {"[1, 10, 20, 300]", std::nullopt, "invalid length 4, expected struct Region with 5 elements"},
      {"[1, 10, 20, 300, 200, 6]", std::nullopt, "invalid length 6, expected fewer elements in array"},
      // Bad values are found in the byte order of the keys, before a missing key.
      {R"({"y":-1,"x":"a"})", std::nullopt, "invalid type: string \"a\", expected u32"},
      {R"({"width":1.5,"height":true})", std::nullopt, "invalid type: boolean `true`, expected u32"},
      {R"({"y":1,"height":2})", std::nullopt, "missing field `monitorId`"},
      {R"({"monitorId":1,"width":3,"height":4})", std::nullopt, "missing field `x`"},
      {"[1, 10, true, 300, 200]", std::nullopt, "invalid type: boolean `true`, expected u32"},
      {"\"region\"", std::nullopt, "invalid type: string \"region\", expected struct Region"},
      {"null", std::nullopt, "invalid type: null, expected struct Region"},
  };
  for (const auto& c : cases) {
    auto r = region_from_json(json::parse(c.text));
    if (c.region) {
      // ASSERT leaves the test here, so *r is not read from a failed result; the rows after a
      // failure are then not run.
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
      EXPECT_EQ(*r, *c.region) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

// Bars follow the same shape rules as regions, but their numbers are f64, so negative, fractional
// and whole values are all accepted: 1e2 is read as 100. A null is still refused and does not
// become zero or NaN.
TEST(BarJson, Cases) {
  struct Case {
    const char* text;
    std::optional<Bar> bar;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"x":1.5,"y":-2,"width":300,"height":40,"z":0})", Bar{1.5, -2, 300, 40}, ""},
      {"[1, 2.25, 3, 4]", Bar{1, 2.25, 3, 4}, ""},
      {"[-1, 0, 1e2, 4]", Bar{-1, 0, 100, 4}, ""},
      {"[1, 2, 3]", std::nullopt, "invalid length 3, expected struct Bar with 4 elements"},
      {"[]", std::nullopt, "invalid length 0, expected struct Bar with 4 elements"},
      {"[1, 2, 3, 4, 5]", std::nullopt, "invalid length 5, expected fewer elements in array"},
      {R"([1, 2, "3", 4])", std::nullopt, "invalid type: string \"3\", expected f64"},
      {R"([1, null, 3, 4])", std::nullopt, "invalid type: null, expected f64"},
      {R"({"x":1,"y":2,"width":3})", std::nullopt, "missing field `height`"},
      {"{}", std::nullopt, "missing field `x`"},
      {R"({"height":1,"width":2})", std::nullopt, "missing field `x`"},
      {R"({"x":1,"width":2,"height":3})", std::nullopt, "missing field `y`"},
      // Members are read in the byte order of their keys: height, width, x, y; a bad
      // value is found before a missing key.
      {R"({"y":"a","x":"b"})", std::nullopt, "invalid type: string \"b\", expected f64"},
      {R"({"x":true,"width":"w"})", std::nullopt, "invalid type: string \"w\", expected f64"},
      {R"({"y":2,"x":1,"height":false})", std::nullopt, "invalid type: boolean `false`, expected f64"},
      {R"({"y":[1]})", std::nullopt, "invalid type: sequence, expected f64"},
      {"\"bar\"", std::nullopt, "invalid type: string \"bar\", expected struct Bar"},
      {"true", std::nullopt, "invalid type: boolean `true`, expected struct Bar"},
      {"7", std::nullopt, "invalid type: integer `7`, expected struct Bar"},
  };
  for (const auto& c : cases) {
    auto r = bar_from_json(json::parse(c.text));
    if (c.bar) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
      // The fractions in the table, 1.5 and 2.25, are exact in binary, so the comparison needs no
      // tolerance.
      EXPECT_EQ(*r, *c.bar) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(RegionJson, DebugText) {
  // The text writes monitor_id where the JSON key is monitorId, so the two spellings must not be
  // merged.
  EXPECT_EQ(region_debug_text(Region{1, 10, 20, 300, 200}),
            "Region { monitor_id: 1, x: 10, y: 20, width: 300, height: 200 }");
}

// The overlay page rounds a selection to image pixels the same way: one table.
TEST(RegionFromSelection, AsThePageRoundsIt) {
  // The build has to define this macro as the path of the shared table. Changing a row there
  // changes what is expected of the page's rounding as well.
  std::ifstream in(BRENVIK_SELECTION_REGIONS_JSON);
  ASSERT_TRUE(in) << BRENVIK_SELECTION_REGIONS_JSON;
  const json table = json::parse(in);
  // With an empty list the loop below would check nothing and the test would still pass.
  ASSERT_FALSE(table.at("cases").empty());
  for (const auto& c : table.at("cases")) {
    const auto& win = c.at("window");
    const auto& img = c.at("image");
    const auto& sel = c.at("selection");
    const auto& want = c.at("region");
    // The selection's four numbers come first, then the window's two and the image's two. The
    // table holds no monitor, so 7 is an arbitrary number that must come back unchanged.
    const Region got = region_from_selection(7, sel[0], sel[1], sel[2], sel[3], win[0], win[1], img[0], img[1]);
    EXPECT_EQ(got, (Region{7, want[0], want[1], want[2], want[3]})) << c.at("name").get<std::string>();
  }
}

}  // namespace
}  // namespace brenvik

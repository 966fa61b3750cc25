// Reading Region and Bar as the pages send them.
#include <gtest/gtest.h>

#include "capture/output/region.h"

namespace brenvik {
namespace {

using nlohmann::json;

TEST(RegionJson, Cases) {
  struct Case {
    const char* text;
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
      {"[1, 10, 20, 300, 200, 6]", std::nullopt, "invalid length 6, expected struct Region with 5 elements"},
      {"[1, 10, true, 300, 200]", std::nullopt, "invalid type: boolean `true`, expected u32"},
      {"\"region\"", std::nullopt, "invalid type: string \"region\", expected struct Region"},
      {"null", std::nullopt, "invalid type: null, expected struct Region"},
  };
  for (const auto& c : cases) {
    auto r = region_from_json(json::parse(c.text));
    if (c.region) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
      EXPECT_EQ(*r, *c.region) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(BarJson, ObjectOrFourNumbers) {
  EXPECT_EQ(*bar_from_json(json::parse(R"({"x":1.5,"y":-2,"width":300,"height":40,"z":0})")), (Bar{1.5, -2, 300, 40}));
  EXPECT_EQ(*bar_from_json(json::parse("[1, 2.25, 3, 4]")), (Bar{1, 2.25, 3, 4}));
  EXPECT_EQ(bar_from_json(json::parse(R"({"x":1,"y":2,"width":3})")).error(), "missing field `height`");
  EXPECT_EQ(bar_from_json(json::parse("[1, 2, 3]")).error(), "invalid length 3, expected struct Bar with 4 elements");
  EXPECT_EQ(bar_from_json(json::parse(R"([1, 2, "3", 4])")).error(), "invalid type: string \"3\", expected f64");
}

TEST(RegionJson, DebugText) {
  EXPECT_EQ(region_debug_text(Region{1, 10, 20, 300, 200}),
            "Region { monitor_id: 1, x: 10, y: 20, width: 300, height: 200 }");
}

}  // namespace
}  // namespace brenvik

/*
 * Fixes which update manifests the reader takes, which it refuses and in what words. Each table
 * feeds whole documents to read_manifest, which answers either the version text or an error.
 * Well-formed JSON of the wrong shape and broken JSON are both refused, and the last test holds
 * the exact descriptions.
 */
#include <gtest/gtest.h>

#include <string>

#include "update/manifest.h"

using namespace brenvik;

TEST(Manifest, AcceptedForms) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"version":"1.0.3"})", "1.0.3"},
      {" \t\r\n{\"version\" : \"v1.0.3 \"}\n", "v1.0.3 "},
      {R"({"notes":{"a":[1,2.5e-3,true,null,{"version":7}]},"version":"1.1.0","x":"y"})", "1.1.0"},
      {R"(["1.0.3"])", "1.0.3"},
      {R"({"version":"1.0.\u0033"})", "1.0.3"},
      {R"({"Version":1,"version":"2.0.0"})", "2.0.0"},
  };
  for (auto& [body, want] : cases) {
    auto v = read_manifest(body);
    ASSERT_TRUE(v) << body << ": " << v.error();
    EXPECT_EQ(*v, want) << body;
  }
}

TEST(Manifest, RefusedForms) {
  // Several entries carry a good version and go wrong only after it, so the reader has to parse to
  // the end of the text before it answers.
  const char* cases[] = {
      "{}",
      R"({"version":1})",
      R"({"version":"1.0.3","version":"1.0.4"})",
      "[]",
      R"(["1.0.3","1.0.4"])",
      R"("1.0.3")",
      "",
      "null",
      R"({"version":"1.0.3"} x)",
      R"({"version":"1.0.3"}{})",
      R"({"version":"1.0.3",})",
      R"({"version":"1.0.3","n":01})",
      R"({"version":"1.0.3","n":[1,]})",
      R"({"version":"1.0.3\u00"})",
      "{\"version\":\"1.0.3\n\"}",
      R"({"version":"1.0.3"  )",
  };
  for (const char* body : cases) EXPECT_FALSE(read_manifest(body)) << body;
  EXPECT_FALSE(read_manifest("\xEF\xBB\xBF{\"version\":\"1.0.3\"}"));  // a byte-order mark is no white space
  // Deep nesting is refused, not recursed into without bound; moderate nesting is fine.
  std::string deep = R"({"version":"1.0.3","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_EQ(read_manifest(deep).error(), "recursion limit exceeded");
  // With the object around them, these 100 arrays still stay under the limit that the 100000 above
  // exceed.
  std::string nested = R"({"version":"1.0.3","x":)" + std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_TRUE(read_manifest(nested));
}

TEST(Manifest, ShapeFaultsKeepTheirDescriptions) {
  // A version inside a nested object does not count as the field, and a repeated field is an error
  // even though each value is a valid string.
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "missing field `version`"},
      {R"({"a":{"version":"1.0.3"}})", "missing field `version`"},
      {R"({"version":"1.0.3","version":"1.0.4"})", "duplicate field `version`"},
      {R"({"version":1})", "invalid type for `version`, expected a string"},
      {R"({"version":["1.0.3"]})", "invalid type for `version`, expected a string"},
      {"[]", "invalid length 0, expected struct Manifest with 1 element"},
      {R"(["1.0.3","1.0.4"])", "trailing elements, expected struct Manifest with 1 element"},
      {"[1]", "invalid type, expected a string"},
      {R"("1.0.3")", "invalid type, expected struct Manifest"},
      {" \n", "EOF while parsing a value"},
  };
  for (auto& [body, want] : cases) {
    auto v = read_manifest(body);
    ASSERT_FALSE(v) << body;
    EXPECT_EQ(v.error(), want) << body;
  }
}

/*
 * Checks the web assets built into the program and the fixed rules its windows run under. Small
 * tables made by make_table exercise path resolution and the hash lookup, while the embedded table
 * is compared with the built files on disk. The remaining tests pin the program's identity, the
 * content policy, which window may use which operation, which addresses may be opened, and the
 * icons. kPolicy is the common reference for the policy, both in page responses and in the
 * context.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <fstream>
#include <set>
#include <sstream>

#include "context/asset_builder.h"
#include "context/assets.h"
#include "context/context.h"

using namespace brenvik;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
std::string text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

// Takes bodies as text for easy writing and turns them into bytes. A build error is reported here
// with its message, so the tests can use the table directly.
OwnedAssetTable make_table(std::vector<std::pair<std::string, std::string>> files) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> in;
  for (auto& [k, v] : files) in.emplace_back(k, bytes(v));
  auto t = build_asset_table(std::move(in));
  EXPECT_TRUE(t) << t.error();
  return std::move(*t);
}

const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
    "connect-src 'self' brenvik://app; object-src 'none'; base-uri 'none'";

}  // namespace

TEST(AssetResolution, Table) {
  OwnedAssetTable t = make_table({
      {"/index.html", "<!doctype html><p>home</p>"},
      {"/assets/x.js", "export const x = 1;"},
      {"/assets/a b.css", "p{}"},
      {"/docs.html", "<html>docs</html>"},
      {"/guide/index.html", "<html>guide</html>"},
      {"/assets/logo-1.png", "\x89PNG\r\n\x1a\n...."},
      {"/assets/blob", "\x01\x02\xff"},
  });
  // A path is percent-decoded and loses its trailing slash, then may match as it stands, with
  // .html added (/docs) or as a folder's index.html (/guide/). Whatever still has no match gets
  // the home page with status 200, including the broken escape in "/assets/x.js%".
  struct Case {
    std::string path, body, type;
  } cases[] = {
      {"/", "<!doctype html><p>home</p>", "text/html"},
      {"", "<!doctype html><p>home</p>", "text/html"},
      {"/index.html", "<!doctype html><p>home</p>", "text/html"},
      {"/nope", "<!doctype html><p>home</p>", "text/html"},
      {"/assets/x.js", "export const x = 1;", "text/javascript"},
      {"/assets/x.js/", "export const x = 1;", "text/javascript"},
      {"/assets/a%20b.css", "p{}", "text/css"},
      {"/%61ssets/x%2Ejs", "export const x = 1;", "text/javascript"},
      {"/assets/x.js%", "<!doctype html><p>home</p>", "text/html"},
      {"/docs", "<html>docs</html>", "text/html"},
      {"/guide/", "<html>guide</html>", "text/html"},
      {"/assets/logo-1.png", "\x89PNG\r\n\x1a\n....", "image/png"},
      {"/assets/blob", "\x01\x02\xff", "application/octet-stream"},
      {"/../index.html", "<!doctype html><p>home</p>", "text/html"},
  };
  for (const Case& c : cases) {
    AssetResponse r = resolve_asset(t.view(), c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(text(r.body), c.body) << c.path;
    EXPECT_EQ(r.content_type, c.type) << c.path;
    // The policy accompanies HTML alone; for scripts, styles and images the field stays empty.
    EXPECT_EQ(r.csp, c.type == "text/html" ? kPolicy : "") << c.path;
  }
}

// With no index.html to fall back on, a miss becomes a 500 in plain text. The message names the
// decoded path without its outer slashes, so "/a%2Fb/" reads as a/b and "/" as index.html. A table
// with no files at all must still build and answer.
TEST(AssetResolution, TableWithoutIndexAnswers500) {
  OwnedAssetTable t = make_table({{"/assets/x.js", "1"}});
  const std::pair<std::string, std::string> cases[] = {
      {"/nope", "asset not found: nope"},
      {"/", "asset not found: index.html"},
      {"/a%2Fb/", "asset not found: a/b"},
  };
  for (auto& [path, body] : cases) {
    AssetResponse r = resolve_asset(t.view(), path);
    EXPECT_EQ(r.status, 500) << path;
    EXPECT_EQ(r.content_type, "text/plain");
    EXPECT_EQ(text(r.body), body);
    EXPECT_EQ(r.csp, "");
  }
  OwnedAssetTable empty = make_table({});
  EXPECT_EQ(resolve_asset(empty.view(), "/").status, 500);
}

// A perfect hash sends each known key to its own slot, but an unknown key can land on an occupied
// slot as well. The lookup must therefore compare the stored key, which the misses test: one
// number past the last, the empty key and a name cut short by one letter.
TEST(AssetTable, PerfectHashFindsEveryKeyAndOnlyThose) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 300; ++i) files.emplace_back("/assets/chunk-" + std::to_string(i) + ".js", std::to_string(i));
  OwnedAssetTable t = make_table(files);
  EXPECT_EQ(t.layout.slots.size(), files.size()) << "minimal: one slot per key";
  // The view is taken from t, so t stays in scope for as long as the view is used.
  AssetTable v = t.view();
  for (auto& [key, body] : files) {
    const AssetEntry* e = v.find(key);
    ASSERT_NE(e, nullptr) << key;
    EXPECT_EQ(e->key, key);
  }
  for (std::string miss : {"/assets/chunk-300.js", "", "/", "/assets/chunk-1.j"})
    EXPECT_EQ(v.find(miss), nullptr) << miss;
}

TEST(EmbeddedAssets, EveryAssetRoundTripsThroughBrotli) {
  const AssetTable& table = embedded_assets();
  ASSERT_NE(table.find("/index.html"), nullptr);
  size_t seen = 0;
  for (auto& entry : fs::recursive_directory_iterator(BRENVIK_WEB_OUT_DIR)) {
    if (!entry.is_regular_file()) continue;
    // The table's keys are paths relative to the output folder with a leading slash and forward
    // slashes, so the file's path is converted to that form.
    std::string key = "/" + fs::relative(entry.path(), BRENVIK_WEB_OUT_DIR).generic_string();
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream plain;
    plain << in.rdbuf();
    const AssetEntry* e = table.find(key);
    ASSERT_NE(e, nullptr) << key;
    EXPECT_TRUE(key == "/index.html" || key.starts_with("/assets/")) << key;
    std::vector<uint8_t> out;
    ASSERT_TRUE(decompress_asset(*e, out)) << key;
    EXPECT_EQ(text(out), plain.str()) << key;
    ++seen;
  }
  // Each file has its own key and was found above, so equal counts leave no room for an entry
  // without a file.
  EXPECT_EQ(seen, table.size()) << "the table holds exactly the built files";
  AssetResponse page = resolve_asset("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html");
  EXPECT_EQ(page.csp, kPolicy);
}

TEST(Context, PolicyIdentityAndUpdater) {
  EXPECT_EQ(content_security_policy(), kPolicy);
  AppContext c = build_context(embedded_assets());
  EXPECT_EQ(c.product_name, "Brenvik");
  EXPECT_EQ(c.version, "1.0.2");
  EXPECT_EQ(c.identifier, "dev.brenvik.Brenvik");
  EXPECT_EQ(c.main_window.label, "main");
  EXPECT_FALSE(c.main_window.visible);
  EXPECT_EQ(c.csp, kPolicy);
  ASSERT_EQ(c.update_endpoints.size(), 1u);
  EXPECT_TRUE(c.update_endpoints[0].starts_with("https://"));
  EXPECT_TRUE(c.update_endpoints[0].ends_with("/version.json"));
  EXPECT_EQ(c.update_public_key.size(), 152u);
  EXPECT_TRUE(c.script_hashes.empty());
  // Comparing the pointers, not the contents, shows that the context refers to the same embedded
  // entries instead of a copy.
  EXPECT_EQ(c.assets.find("/index.html"), embedded_assets().find("/index.html"));
}

TEST(Context, Capability) {
  struct Case {
    std::string label, op;
    bool allowed;
  } cases[] = {
      {"overlay-12", "window.show", true},
      {"overlay-12", "window.start_dragging", true},
      {"main", "opener.open_url", true},
      {"editor", "clipboard.write_image", true},
      {"update", "dialog.save", true},
      {"recorder", "window.set_size", true},
      {"welcome", "event.listen", true},
      {"test", "window.show", false},
      {"overlay", "window.show", false},
      {"Main", "window.show", false},
      {"main", "window.set_position", false},
      {"main", "window.set_always_on_top", false},
      {"main", "clipboard.read_text", false},
      {"main", "shortcut.register", false},
      {"main", "updater.check", false},
      {"main", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(capability_allows(c.label, c.op), c.allowed) << c.label << " " << c.op;
  EXPECT_EQ(acl_refusal("window.show"), "Command window.show not allowed by ACL");
  // A set as large as the list proves that no operation is granted twice.
  std::set<std::string_view> unique(granted_operations().begin(), granted_operations().end());
  EXPECT_EQ(unique.size(), granted_operations().size());
}

TEST(Context, OpenerScope) {
  const std::pair<const char*, bool> cases[] = {
      {"https://brenvik.dev/help", true}, {"http://example.org", true}, {"mailto:team@brenvik.dev", true},
      {"tel:+4712345678", true},          {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"ftp://example.org", false},       {"/home/user", false},         {"", false},
      {"httpsx://a", false},
  };
  for (auto [url, allowed] : cases) EXPECT_EQ(opener_url_allowed(url), allowed) << url;
}

TEST(Context, DefaultIconMatchesTheBundleIcon) {
  std::span<const uint8_t> icon = default_icon_rgba();
  // 32 * 32 pixels with four bytes each.
  ASSERT_EQ(icon.size(), 4096u);
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  std::string path = std::string(BRENVIK_SOURCE_DIR) + "/icons/32x32.png";
  ASSERT_TRUE(png_image_begin_read_from_file(&img, path.c_str()));
  // The format must be set between the two read calls: PNG_IMAGE_SIZE depends on it, and so does
  // the layout that finish_read writes.
  img.format = PNG_FORMAT_RGBA;
  ASSERT_EQ(img.width, 32u);
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
  ASSERT_TRUE(png_image_finish_read(&img, nullptr, px.data(), 0, nullptr));
  EXPECT_TRUE(std::equal(px.begin(), px.end(), icon.begin(), icon.end()));
  // The background colour sits in the middle of the left edge, fully opaque.
  const uint8_t* p = &icon[(16 * 32 + 2) * 4];
  EXPECT_EQ(p[0], 0x00);
  EXPECT_EQ(p[1], 0xa3);
  EXPECT_EQ(p[2], 0xd6);
  EXPECT_EQ(p[3], 255);
  for (auto [name, size] : {std::pair{"128x128.png", 128u}, std::pair{"128x128@2x.png", 256u}}) {
    png_image other{};
    other.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&other, (std::string(BRENVIK_SOURCE_DIR) + "/icons/" + name).c_str()));
    EXPECT_EQ(other.width, size);
    EXPECT_EQ(other.height, size);
    // Just the header was read here. Without a finishing read, the image must be freed explicitly.
    png_image_free(&other);
  }
}

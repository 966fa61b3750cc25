/*
 * Turns a request path into a complete response from a prebuilt compressed table. resolve_asset
 * normalises the path and tries candidate keys through AssetTable::find; the first hit goes
 * through decompress_asset, and its key and plain bytes then decide the content type, which in
 * turn decides whether a policy is attached. Nothing is cached between calls, so each response
 * owns its body.
 */
#include "context/assets.h"

#include <brotli/decode.h>

#include <algorithm>

#include "context/context.h"
#include "context/perfect_hash.h"

namespace brenvik {

const AssetEntry* AssetTable::find(std::string_view key) const {
  // An empty seeds or slots span would make the modulo below divide by zero.
  if (entries.empty() || seeds.empty() || slots.empty()) return nullptr;
  uint32_t bucket = asset_hash::hash(key, 0) % seeds.size();
  uint32_t slot = asset_hash::hash(key, seeds[bucket]) % slots.size();
  int32_t index = slots[slot];
  if (index < 0 || static_cast<size_t>(index) >= entries.size()) return nullptr;
  const AssetEntry& e = entries[static_cast<size_t>(index)];
  // A key outside the table can still land on an occupied slot, so only this comparison tells a
  // hit from a miss.
  return e.key == key ? &e : nullptr;
}

bool decompress_asset(const AssetEntry& e, std::vector<uint8_t>& out) {
  out.assign(e.plain_size, 0);
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  size_t out_size = out.size();
  // The plain size is known, so one call decodes straight into the answer buffer.
  BrotliDecoderResult r = BrotliDecoderDecompress(e.size, e.data, &out_size, out.data());
  // A stream that decodes to fewer bytes than plain_size still reports success, hence the second
  // test; a longer one fails for lack of room.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != e.plain_size) {
    out.clear();
    return false;
  }
  return true;
}

std::string percent_decode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Two characters must follow the '%', so a final "%2" is copied as it stands. For "%2F", hi is
    // 2 and lo is 15, giving 2 * 16 + 15 = 47, which is '/'.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        // Decoded output is not scanned again: "%252F" becomes "%2F", not "/".
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool valid_utf8(std::span<const uint8_t> b) {
  size_t i = 0;
  while (i < b.size()) {
    uint8_t c = b[i];
    size_t n;
    // n is the number of continuation bytes that must follow the lead byte c.
    if (c < 0x80) n = 0;
    else if (c >= 0xC2 && c <= 0xDF) n = 1;
    else if ((c & 0xF0) == 0xE0) n = 2;
    else if (c >= 0xF0 && c <= 0xF4) n = 3;
    else return false;
    for (size_t k = 1; k <= n; ++k)
      if (i + k >= b.size() || (b[i + k] & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

std::string asset_content_type(std::string_view key, std::span<const uint8_t> content) {
  static constexpr std::pair<std::string_view, std::string_view> by_ext[] = {
      {".html", "text/html"},         {".htm", "text/html"},
      {".js", "text/javascript"},     {".mjs", "text/javascript"},
      {".css", "text/css"},           {".json", "application/json"},
      {".svg", "image/svg+xml"},      {".png", "image/png"},
      {".jpg", "image/jpeg"},         {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},          {".webp", "image/webp"},
      {".ico", "image/x-icon"},       {".woff2", "font/woff2"},
      {".woff", "font/woff"},         {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},  {".txt", "text/plain"},
      {".map", "application/json"},
  };
  for (auto [ext, type] : by_ext)
    if (ends_with(key, ext)) return std::string(type);
  static constexpr uint8_t png_magic[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (content.size() >= 8 && std::equal(png_magic, png_magic + 8, content.begin())) return "image/png";
  auto starts = [&](std::string_view p) {
    return content.size() >= p.size() && std::equal(p.begin(), p.end(), content.begin());
  };
  if (starts("<!doctype html") || starts("<!DOCTYPE html") || starts("<html")) return "text/html";
  if (starts("<svg") || starts("<?xml")) return "image/svg+xml";
  // Empty content passes the check and is therefore text/plain.
  return valid_utf8(content) ? "text/plain" : "application/octet-stream";
}

AssetResponse resolve_asset(const AssetTable& table, std::string_view request_path) {
  std::string_view p = request_path;
  // "/settings/" becomes "settings" after this and the steps below, so its first candidate key is
  // "/settings".
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string path = percent_decode(p);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                    "/index.html"};
  for (const std::string& key : candidates) {
    const AssetEntry* e = table.find(key);
    if (!e) continue;
    AssetResponse r;
    // A corrupt hit ends the search with a 500; later candidates are not tried.
    if (!decompress_asset(*e, r.body)) {
      r.status = 500;
      r.content_type = "text/plain";
      std::string msg = "asset is corrupt: " + path;
      r.body.assign(msg.begin(), msg.end());
      return r;
    }
    // Uses the matched key, not the request, so "/settings" answered by "/settings.html" is typed
    // as HTML and gets the policy.
    r.content_type = asset_content_type(key, r.body);
    if (r.content_type == "text/html") r.csp = content_security_policy();
    return r;
  }
  // Reached only when "/index.html" is missing too; otherwise an unknown path is answered with
  // that page and status 200.
  AssetResponse r;
  r.status = 500;
  r.content_type = "text/plain";
  std::string msg = "asset not found: " + path;
  r.body.assign(msg.begin(), msg.end());
  return r;
}

AssetResponse resolve_asset(std::string_view request_path) {
  return resolve_asset(embedded_assets(), request_path);
}

}  // namespace brenvik

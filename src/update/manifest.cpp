#include "update/manifest.h"

#include <chrono>
#include <optional>
#include <variant>

#include "base/diag.h"
#include "capture/capture.h"
#include "record/record.h"
#include "update/update.h"
#include "base/settings.h"
#include "update/http.h"
#include "update/config.h"
#include "update/install.h"
#include "update/state.h"
#include "base/version.h"

namespace brenvik {
namespace {

// A strict JSON reader for the manifest's one field; everything else is validated
// and skipped. Depth is bounded so a hostile body cannot exhaust the stack.
class ManifestReader {
 public:
  explicit ManifestReader(std::string_view s) : s_(s) {}

  Result<std::string> read() {
    ws();
    std::optional<std::string> version;
    if (peek() == '{') {
      ++p_;
      ws();
      if (peek() == '}') return err("missing field `version`");
      for (;;) {
        ws();
        auto key = string();
        if (!key) return err(key.error());
        ws();
        if (!eat(':')) return err(at("expected `:`"));
        ws();
        if (*key == "version") {
          if (version) return err("duplicate field `version`");
          if (peek() != '"') return err(at("invalid type for `version`, expected a string"));
          auto v = string();
          if (!v) return err(v.error());
          version = std::move(*v);
        } else if (auto r = skip_value(1); !r) {
          return err(r.error());
        }
        ws();
        if (eat(',')) continue;
        if (eat('}')) break;
        return err(at("expected `,` or `}`"));
      }
      if (!version) return err("missing field `version`");
    } else if (peek() == '[') {
      ++p_;
      ws();
      if (peek() != '"') {
        if (peek() == ']') return err("invalid length 0, expected struct Manifest with 1 element");
        return err(at("invalid type, expected a string"));
      }
      auto v = string();
      if (!v) return err(v.error());
      version = std::move(*v);
      ws();
      if (!eat(']')) return err("trailing elements, expected struct Manifest with 1 element");
    } else if (p_ == s_.size()) {
      return err("EOF while parsing a value");
    } else {
      return err(at("invalid type, expected struct Manifest"));
    }
    ws();
    if (p_ != s_.size()) return err(at("trailing characters"));
    return *version;
  }

 private:
  static constexpr int kMaxDepth = 128;

  char peek() const { return p_ < s_.size() ? s_[p_] : '\0'; }
  bool eat(char c) {
    if (peek() != c || p_ >= s_.size()) return false;
    ++p_;
    return true;
  }
  void ws() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r')) ++p_;
  }
  std::string at(const std::string& what) const { return what + " at byte " + std::to_string(p_); }

  static void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }

  std::optional<std::uint32_t> hex4() {
    if (p_ + 4 > s_.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[p_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= std::uint32_t(c - '0');
      else if (c >= 'a' && c <= 'f') v |= std::uint32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= std::uint32_t(c - 'A' + 10);
      else return std::nullopt;
    }
    return v;
  }

  Result<std::string> string() {
    if (!eat('"')) return err(at("expected a string"));
    std::string out;
    while (p_ < s_.size()) {
      auto c = static_cast<unsigned char>(s_[p_++]);
      if (c == '"') return out;
      if (c < 0x20) return err(at("control character in a string"));
      if (c != '\\') {
        out += char(c);
        continue;
      }
      if (p_ >= s_.size()) break;
      char e = s_[p_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return err(at("invalid escape"));
          if (*cp >= 0xD800 && *cp <= 0xDBFF) {
            if (!(eat('\\') && eat('u'))) return err(at("lone leading surrogate in hex escape"));
            auto lo = hex4();
            if (!lo || *lo < 0xDC00 || *lo > 0xDFFF) return err(at("invalid surrogate in hex escape"));
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*lo - 0xDC00);
          } else if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
            return err(at("lone trailing surrogate in hex escape"));
          }
          put_utf8(out, *cp);
          break;
        }
        default:
          return err(at("invalid escape"));
      }
    }
    return err("EOF while parsing a string");
  }

  Result<void> literal(std::string_view word) {
    if (s_.substr(p_, word.size()) != word) return err(at("expected value"));
    p_ += word.size();
    return ok();
  }

  Result<void> number() {
    auto digits = [&] {
      size_t start = p_;
      while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
      return p_ - start;
    };
    eat('-');
    if (peek() == '0') ++p_;
    else if (digits() == 0) return err(at("invalid number"));
    if (eat('.') && digits() == 0) return err(at("invalid number"));
    if (peek() == 'e' || peek() == 'E') {
      ++p_;
      if (peek() == '+' || peek() == '-') ++p_;
      if (digits() == 0) return err(at("invalid number"));
    }
    return ok();
  }

  Result<void> skip_value(int depth) {
    if (depth > kMaxDepth) return err("recursion limit exceeded");
    ws();
    char c = peek();
    if (p_ >= s_.size()) return err("EOF while parsing a value");
    if (c == '"') {
      auto s = string();
      if (!s) return err(s.error());
      return ok();
    }
    if (c == '{' || c == '[') {
      char close = c == '{' ? '}' : ']';
      ++p_;
      ws();
      if (eat(close)) return ok();
      for (;;) {
        ws();
        if (c == '{') {
          auto key = string();
          if (!key) return err(key.error());
          ws();
          if (!eat(':')) return err(at("expected `:`"));
        }
        if (auto r = skip_value(depth + 1); !r) return r;
        ws();
        if (eat(',')) continue;
        if (eat(close)) return ok();
        return err(at(c == '{' ? "expected `,` or `}`" : "expected `,` or `]`"));
      }
    }
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    return number();
  }

  std::string_view s_;
  std::size_t p_ = 0;
};

std::uint64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() > 0 ? std::uint64_t(s.count()) : 0;
}

bool not_installing(const UpdatePhase& p) { return p.kind != UpdatePhase::Kind::Installing; }

// Fetches and reads the manifest: its version, or the check's message.
Result<Version> fetch_manifest_version(const std::string& url) {
  update::UpdaterConfig config = update::updater_config();
  update::HttpRequest req;
  req.url = url;
  req.headers = {{"Accept", "application/json"}};
  req.user_agent = update::user_agent();
  req.timeout = std::chrono::seconds(20);
  req.ca_file = config.ca_file;

  std::string body;
  int status = 0;
  auto answer = update::http_get(
      req,
      [&](const update::HttpResponse& r) {
        status = r.status;
        return status >= 200 && status <= 299;
      },
      [&](const std::uint8_t* data, std::size_t n) {
        body.append(reinterpret_cast<const char*>(data), n);
        return true;
      });
  if (auto* e = std::get_if<update::HttpError>(&answer)) {
    debug("update check: " + e->cause);
    if (e->kind == update::HttpError::Kind::Client) return err(e->text());
    if (e->kind == update::HttpError::Kind::Body) return err(url + " is not a version manifest: " + e->text());
    return err("Cannot reach " + url + ": " + e->text());
  }
  if (status < 200 || status > 299) return err(url + " answered " + update::http_status_text(status));
  const std::string& final_url = std::get<update::HttpResponse>(answer).url;
  auto version = read_manifest(body);
  if (!version) {
    debug("update check: " + version.error());
    return err(url + " is not a version manifest: error decoding response body for url (" + final_url + ")");
  }
  return parse_version(*version);
}

}  // namespace

Result<std::string> read_manifest(std::string_view body) { return ManifestReader(body).read(); }

Result<void> check_version_manifest(shell::AppHandle app, std::string url) {
  // 1-2. Refused while an install runs; an install that starts after this test keeps
  // its phase (checking and idle never replace installing).
  if (read_update_phase(app).kind == UpdatePhase::Kind::Installing) return err("An update is being installed.");
  (void)set_update_phase_if(app, not_installing, UpdatePhase{UpdatePhase::Kind::Checking, 0, 0, {}});

  // 3-8.
  Result<Version> remote = fetch_manifest_version(url);
  (void)set_update_phase_if(app, not_installing, UpdatePhase{});
  if (!remote) return err(remote.error());

  // 9-10.
  bool newer = is_newer(*remote, running_version());
  if (session_active(app) || is_recording(app)) return ok();

  // 11. Record under the settings lock.
  auto* state = app.try_state<SettingsState>();
  if (!state) return err("the settings are not loaded yet");
  std::string available = newer ? remote->text() : std::string();
  bool auto_update = false;
  {
    auto held = state->lock();
    Settings s = state->current(held);
    s.updateCheckedAt = unix_now();
    s.updateAvailable = available;
    auto_update = s.autoUpdate;
    if (auto r = save_settings(*state, held, s); !r) return r;
  }

  // 12-14.
  emit_update_status(app);
  show_update_notice(app, available.empty() ? std::nullopt : std::optional<std::string>(available));
  if (newer) {
    if (auto_update) spawn_update_install(app, url);
    else show_update_popover(app);
  }
  return ok();
}

void check_for_updates(const shell::AppHandle& app, shell::Responder r) {
  auto checked = check_version_manifest(app, update::manifest_url());
  if (!checked) return r.error(checked.error());
  r.json_text(serialize_update_status(build_update_status(app)));
}

}  // namespace brenvik

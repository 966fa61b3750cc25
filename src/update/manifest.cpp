/*
 * Fetches the version manifest, compares its version with the running one, then records and
 * announces the result. check_version_manifest leads: fetch_manifest_version collects the body
 * under a size cap, ManifestReader takes the version text out of it, and a parsed version or one
 * message comes back. The phase goes to checking before the fetch and to idle after it, both times
 * only if no install runs. A newer version opens the popover or, with automatic updates on, starts
 * an install from the same URL.
 */
#include "update/manifest.h"

#include <chrono>
#include <optional>
#include <variant>

#include <nlohmann/json.hpp>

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

// The manifest's one field, read by nlohmann's strict SAX parser: nothing is built
// for the members it skips, and nesting is bounded so a hostile body cannot make a
// deep structure.
class ManifestReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  static constexpr int kMaxDepth = 128;

  // Good for one body per reader: the callbacks leave their findings in the members, and nothing
  // resets them.
  Result<std::string> read(std::string_view body) {
    // The parser skips a byte-order mark; JSON white space is all that may come first.
    if (body.starts_with("\xEF\xBB\xBF")) return err("expected value at byte 0");
    if (body.find_first_not_of(" \t\n\r") == std::string_view::npos) return err("EOF while parsing a value");
    bool parsed = nlohmann::json::sax_parse(body, this, nlohmann::json::input_format_t::json, true, false);
    // Tested before `parsed`, because a callback that fails also makes sax_parse answer false, and
    // its precise message would be lost.
    if (!error_.empty()) return err(error_);
    if (!parsed) return err("invalid manifest");
    if (!version_) return err("missing field `version`");
    return *version_;
  }

  bool null() override { return value(false); }
  bool boolean(bool) override { return value(false); }
  bool number_integer(number_integer_t) override { return value(false); }
  bool number_unsigned(number_unsigned_t) override { return value(false); }
  bool number_float(number_float_t, const string_t&) override { return value(false); }
  bool binary(binary_t&) override { return value(false); }
  // Takes the version from two places: after the top object's `version` key, or as the top array's
  // element. In {"a":{"version":"x"}} the key sits at depth 2, so in_version_ stays false and "x"
  // is skipped.
  bool string(string_t& s) override {
    if (!value(true)) return false;
    if (in_version_ || (top_ == '[' && depth_ == 1)) version_ = s;
    in_version_ = false;
    return true;
  }
  bool start_object(std::size_t) override { return open('{'); }
  bool start_array(std::size_t) override { return open('['); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (depth_ == 1 && k == "version") {
      if (version_) return fail("duplicate field `version`");
      // Holds for the very next value: a string clears it, anything else is refused by value().
      in_version_ = true;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) override {
    return fail(e.what());
  }

 private:
  bool fail(std::string what) {
    // Keeps the first reason; the false answer stops the parser.
    if (error_.empty()) error_ = std::move(what);
    return false;
  }
  // A value at depth 0 or as the top array's element must be the version string; the
  // `version` member's value too.
  bool value(bool is_string) {
    if (depth_ == 0) return fail("invalid type, expected struct Manifest");
    if (in_version_ && !is_string) return fail("invalid type for `version`, expected a string");
    // The count is tested before the type, so ["1.0.3", 5] fails for its trailing element and not
    // for the number.
    if (top_ == '[' && depth_ == 1) {
      if (version_) return fail("trailing elements, expected struct Manifest with 1 element");
      if (!is_string) return fail("invalid type, expected a string");
    }
    return true;
  }
  bool open(char kind) {
    // The outermost container sets the accepted form. Deeper ones count as non-string values, so
    // an object as the version or as the top array's element is refused.
    if (depth_ == 0) top_ = kind;
    else if (!value(false)) return false;
    // Raised before the test: 128 nested containers pass, the 129th fails.
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
    return true;
  }
  bool close() {
    // Catches `[]`. An object without the member passes here and is reported by read() as a
    // missing field.
    if (--depth_ == 0 && top_ == '[' && !version_) {
      return fail("invalid length 0, expected struct Manifest with 1 element");
    }
    return true;
  }

  int depth_ = 0;
  char top_ = 0;
  bool in_version_ = false;
  std::optional<std::string> version_;
  std::string error_;
};

std::uint64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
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
  req.timeout = update::request_timeout();
  req.ca_file = config.ca_file;

  std::string body;
  int status = 0;
  bool too_large = false;  // refused unread beyond the cap
  auto answer = update::http_get(
      req,
      [&](const update::HttpResponse& r) {
        status = r.status;
        // Without a Content-Length this stays false, and the chunk handler below enforces the cap.
        too_large = r.content_length && *r.content_length > update::kMaxDescriptionBytes;
        return status >= 200 && status <= 299 && !too_large;
      },
      [&](const std::uint8_t* data, std::size_t n) {
        // Tested before appending, so the body never grows past the cap; one of exactly the cap's
        // size is still taken.
        too_large = body.size() + n > update::kMaxDescriptionBytes;
        if (!too_large) body.append(reinterpret_cast<const char*>(data), n);
        return !too_large;
      });
  if (auto* e = std::get_if<update::HttpError>(&answer)) {
    debug("update check: " + e->cause);
    if (e->kind == update::HttpError::Kind::Client) return err(e->text());
    if (e->kind == update::HttpError::Kind::Body) return err(url + " is not a version manifest: " + e->text());
    return err("Cannot reach " + url + ": " + e->text());
  }
  // The head handler also skips the body of an answer outside 200 to 299, so the status must be
  // tested before an empty body is read as a manifest.
  if (status < 200 || status > 299) return err(url + " answered " + update::http_status_text(status));
  const std::string& final_url = std::get<update::HttpResponse>(answer).url;
  auto version = too_large ? Result<std::string>(err("the manifest is larger than 1 MiB")) : read_manifest(body);
  if (!version) {
    debug("update check: " + version.error());
    return err(url + " is not a version manifest: error decoding response body for url (" + final_url + ")");
  }
  return parse_version(*version);
}

}  // namespace

Result<std::string> read_manifest(std::string_view body) { return ManifestReader().read(body); }

Result<void> check_version_manifest(shell::AppHandle app, std::string url) {
  // 1-2. Refused while an install runs; an install that starts after this test keeps
  // its phase (checking and idle never replace installing).
  if (read_update_phase(app).kind == UpdatePhase::Kind::Installing) return err("An update is being installed.");
  (void)set_update_phase_if(app, not_installing, UpdatePhase{UpdatePhase::Kind::Checking, 0, 0, {}});

  // 3-8.
  Result<Version> remote = fetch_manifest_version(url);
  (void)set_update_phase_if(app, not_installing, UpdatePhase{});
  // Comes after the phase was reset, so a failed fetch does not leave it at checking.
  if (!remote) return err(remote.error());

  // 9-10.
  bool newer = is_newer(*remote, running_version());
  // The result is dropped here, neither stored nor announced, yet the check counts as a success.
  if (session_active(app) || is_recording(app)) return ok();

  // 11. Record under the settings lock.
  auto* state = app.try_state<SettingsState>();
  if (!state) return err("the settings are not loaded yet");
  // Empty means nothing newer: stored below, it replaces a version recorded by an earlier check,
  // and the notice gets nullopt for it.
  std::string available = newer ? remote->text() : std::string();
  bool auto_update = false;
  {
    // Reading, changing and saving share one lock, so a change made by another holder in between
    // is not overwritten. auto_update is copied out because it is needed after the lock is gone.
    auto held = state->lock();
    Settings s = state->current(held);
    s.updateCheckedAt = unix_now();
    s.updateAvailable = available;
    auto_update = s.autoUpdate;
    // A failed save ends the check before anything is announced.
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

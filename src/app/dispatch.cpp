// The command dispatcher: the table of every command the pages may call.
#include "app/dispatch.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands.h"
#include "base/json_value.h"
#include "capture/capture.h"
#include "capture/output/region.h"
#include "record/record.h"
#include "update/update.h"

namespace brenvik {

using shell::AppHandle;
using shell::Json;
using shell::Request;
using shell::Responder;

namespace {

// The value of a keyed argument, or the problem with it.
Result<const Json*> find_arg(const Request& q, std::string_view key) {
  // Tested first because a bytes payload has no JSON body to look in.
  if (q.is_raw()) {
    return err("command " + q.name + " expected a value for key " + std::string(key) +
               " but the IPC call used a bytes payload");
  }
  const Json& body = q.json();
  // A body that is not an object takes the same path as a missing key. The pointer returned leads
  // into the request's own body, so it is valid only while that body is left in place.
  auto it = body.is_object() ? body.find(key) : body.end();
  if (!body.is_object() || it == body.end()) {
    return err("command " + q.name + " missing required key " + std::string(key));
  }
  return &*it;
}

// Without its key, overlay_info answers "invalid args `monitorId` for command `overlay_info`:
// command overlay_info missing required key monitorId".
std::string invalid_args(const Request& q, std::string_view key, const std::string& problem) {
  return "invalid args `" + std::string(key) + "` for command `" + q.name + "`: " + problem;
}

// Reads a required argument; on failure answers the call and yields nothing.
template <class T, class Read>
std::optional<T> arg(const Request& q, std::string_view key, Read read, const Responder& r) {
  // An empty result means the call has been answered already. Callers must then just return; a
  // second answer would be wrong.
  auto v = find_arg(q, key);
  if (!v) {
    r.error(invalid_args(q, key, v.error()));
    return std::nullopt;
  }
  Result<T> value = read(**v);
  if (!value) {
    r.error(invalid_args(q, key, value.error()));
    return std::nullopt;
  }
  // Moves the value out of the result, so a large patch or message is not copied again.
  return std::move(value).value();
}

// A record argument whose JSON form refuses one of its own keys given twice (the
// parsed body would keep the last value silently).
template <class T, class Read, std::size_t N>
std::optional<T> record_arg(const Request& q, std::string_view key, const std::array<std::string_view, N>& fields,
                            Read read, const Responder& r) {
  // Looks up the keys repeated inside this one argument. Only a repeat of a name in `fields` is
  // refused; a repeated unknown key passes, since it is not one of the record's own.
  if (auto it = q.repeated_keys.find(std::string(key)); it != q.repeated_keys.end()) {
    for (const auto& k : it->second) {
      if (std::find(fields.begin(), fields.end(), k) != fields.end()) {
        r.error(invalid_args(q, key, "duplicate field `" + k + "`"));
        return std::nullopt;
      }
    }
  }
  // Only after the duplicate check does the ordinary reading start, so a repeated field is
  // reported before a wrong type or a missing one.
  return arg<T>(q, key, read, r);
}

// Checks only that the patch is a map; its keys and values are left to update_settings.
Result<Json> read_object(const Json& v) {
  if (v.is_object()) return v;
  return err("invalid type: " + json_unexpected(v) + ", expected a map");
}

// The raw body of a command that needs one, moved out of the request; otherwise
// answers the call.
std::optional<shell::Bytes> raw_body(Request& q, const Responder& r) {
  // A JSON call to a command that takes a picture is answered with an error here, and the caller
  // sees an empty optional.
  if (!q.is_raw()) {
    r.error("expected a binary body");
    return std::nullopt;
  }
  // Leaves the request's body moved from, so this may be called once per request. The label and
  // headers are separate members and remain usable.
  return std::get<shell::Bytes>(std::move(q.body));
}

using Route = void (*)(const AppHandle&, Request&, const Responder&);

// A plain function pointer is enough, as the lambdas in the table capture nothing; this also lets
// the table be built at compile time.
struct Command {
  std::string_view name;
  Route route;
};

// Commands with one u32 argument `monitorId`.
template <void (*Body)(const AppHandle&, std::uint32_t, Responder)>
void with_monitor_id(const AppHandle& app, Request& q, const Responder& r) {
  // The body runs only if the id was read; otherwise `arg` has answered.
  if (auto id = arg<std::uint32_t>(q, "monitorId", u32_from_json, r)) Body(app, *id, r);
}

// Ignores the request, so extra arguments or a body of either kind do not cause an error.
template <void (*Body)(const AppHandle&, Responder)>
void no_args(const AppHandle& app, Request&, const Responder& r) {
  Body(app, r);
}

// For commands that need nothing from the request but the bytes. edit_png and save_png also use
// the label or a header and so have their own lambdas.
template <void (*Body)(const AppHandle&, shell::Bytes, Responder)>
void with_png(const AppHandle& app, Request& q, const Responder& r) {
  if (auto png = raw_body(q, r)) Body(app, std::move(*png), r);
}

// Overloaded names need a cast to pick the command body.
using NoArgs = void (*)(const AppHandle&, Responder);

// Each entry reads its arguments and then passes the responder on to the command body. A new
// command needs an entry here and a new count in the assertion below.
constexpr std::array kCommands = std::to_array<Command>({
    {"quit", no_args<commands::quit>},
    {"get_settings", no_args<commands::get_settings>},
    {"update_settings",
     [](const AppHandle& app, Request& q, const Responder& r) {
       if (auto patch = arg<Json>(q, "patch", read_object, r)) commands::update_settings(app, *patch, r);
     }},
    {"debug_log",
     [](const AppHandle& app, Request& q, const Responder& r) {
       if (auto m = arg<std::string>(q, "message", string_from_json, r)) commands::debug_log(app, *m, r);
     }},
    {"platform_info", no_args<commands::platform_info>},
    {"debug_options", no_args<commands::debug_options>},
    {"show_settings", no_args<commands::show_settings>},
    {"welcome_ready", no_args<commands::welcome_ready>},
    {"dismiss_welcome", no_args<commands::dismiss_welcome>},
    {"request_screen_permission", no_args<commands::request_screen_permission>},
    {"open_screen_permission_settings", no_args<commands::open_screen_permission_settings>},
    {"start_capture",
     [](const AppHandle& app, Request& q, const Responder& r) {
       // The calling window is hidden before the capture starts, so that it is out of the way of
       // the grab.
       hide_window_for_capture(app, q.label);
       start_capture(app, r);
     }},
    {"start_fullscreen_capture", no_args<static_cast<NoArgs>(start_fullscreen_capture)>},
    {"overlay_info", with_monitor_id<overlay_info>},
    {"overlay_pixels", with_monitor_id<overlay_pixels>},
    {"overlay_ready", with_monitor_id<overlay_ready>},
    {"begin_annotation", with_monitor_id<begin_annotation>},
    {"finish_region",
     [](const AppHandle& app, Request& q, const Responder& r) {
       if (auto region = record_arg<Region>(q, "region", kRegionFields, region_from_json, r)) {
         finish_region(app, *region, r);
       }
     }},
    {"cancel_capture", no_args<cancel_capture>},
    {"pending_image", no_args<pending_image>},
    {"edit_png",
     [](const AppHandle& app, Request& q, const Responder& r) {
       if (auto png = raw_body(q, r)) edit_png(app, std::move(*png), q.label, r);
     }},
    {"save_png",
     [](const AppHandle& app, Request& q, const Responder& r) {
       // The body is taken up by the picture, so the path comes in a request header instead.
       if (auto png = raw_body(q, r)) save_png(app, std::move(*png), q.header("x-path"), r);
     }},
    {"copy_png", with_png<copy_png>},
    {"save_png_as", with_png<save_png_as>},
    {"default_save_dir", no_args<default_save_dir>},
    {"open_save_dir", no_args<open_save_dir>},
    {"start_record_region",
     [](const AppHandle& app, Request& q, const Responder& r) {
       // While a recording runs, the calling window is left alone and start_record_region handles
       // the call by itself.
       if (!is_recording(app)) hide_window_for_capture(app, q.label);
       start_record_region(app, r);
     }},
    {"start_record_fullscreen", no_args<static_cast<NoArgs>(start_record_fullscreen)>},
    {"start_recording",
     [](const AppHandle& app, Request& q, const Responder& r) {
       auto region = record_arg<Region>(q, "region", kRegionFields, region_from_json, r);
       // record_arg has answered the call already, so nothing more is sent.
       if (!region) return;
       std::optional<Bar> bar;
       const Json& body = q.json();  // not raw: reading `region` would have failed
       // A missing `bar` and a null one mean the same: none is passed on. Any other value must
       // parse, or the recording is not started.
       if (auto it = body.find("bar"); it != body.end() && !it->is_null()) {
         auto b = bar_from_json(*it);
         if (!b) return r.error(invalid_args(q, "bar", b.error()));
         bar = *b;
       }
       start_recording(app, *region, bar, r);
     }},
    {"stop_recording", no_args<stop_recording>},
    {"stop_recording_copy", no_args<stop_recording_copy>},
    {"cancel_recording", no_args<cancel_recording>},
    {"recording_status", no_args<recording_status>},
    {"update_status", no_args<update_status>},
    {"check_for_updates",
     [](const AppHandle& app, Request&, const Responder& r) {
       // The one asynchronous command: the check may take seconds on the network.
       if (!app.runtime().spawn([app, r] { check_for_updates(app, r); })) {
         // The task that would have answered never runs in this case, so the answer has to come
         // from here.
         r.error("the async runtime has shut down");
       }
     }},
    {"install_update", no_args<install_update>},
    {"dismiss_update", no_args<dismiss_update>},
    {"update_ready", no_args<commands::update_ready>},
});

// Stops the build when an entry is added or dropped without changing the number.
static_assert(kCommands.size() == 38);

// Derived from the table at compile time, so the list of names cannot differ from what is routed.
// It has static storage, which keeps the span from routed_commands() valid for the whole run.
constexpr auto kNames = [] {
  std::array<std::string_view, kCommands.size()> names{};
  for (std::size_t i = 0; i < kCommands.size(); ++i) names[i] = kCommands[i].name;
  return names;
}();

}  // namespace

std::span<const std::string_view> routed_commands() { return kNames; }

// Takes the request by value so that a route may move the body out of it, as raw_body does. The
// scan ends at the first match, and a name that matches no entry is answered with an error, so the
// caller does not wait for nothing.
void dispatch_command(const AppHandle& app, Request request, Responder r) {
  for (const auto& c : kCommands) {
    // Exact match only: same length, same bytes.
    if (c.name.size() == request.name.size() && c.name == request.name) {
      c.route(app, request, r);
      return;
    }
  }
  r.error(shell::command_not_found(request.name));
}

}  // namespace brenvik

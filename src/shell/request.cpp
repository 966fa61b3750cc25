// A page's request as the backend sees it: the body parsed once, with the keys a
// record gave twice kept aside (the parsed value keeps only the last one).
#include <set>

#include "shell/app.h"
#include "shell/bridge.h"

namespace brenvik::shell {

std::optional<Json> parse_request_body(std::string_view text,
                                       std::map<std::string, std::vector<std::string>>& repeated_keys) {
  // Keys of the top-level object are seen at depth 1, those of an object that is the
  // value of one at depth 2.
  std::string argument;
  std::set<std::string> seen;
  bool in_object = false;
  Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1) {
      argument = parsed.get<std::string>();
    } else if (depth == 1 && event == Json::parse_event_t::object_start) {
      in_object = true;
      seen.clear();
    } else if (depth == 1 && event == Json::parse_event_t::array_start) {
      in_object = false;
    } else if (event == Json::parse_event_t::key && depth == 2 && in_object) {
      if (!seen.insert(parsed.get<std::string>()).second) repeated_keys[argument].push_back(parsed.get<std::string>());
    }
    return true;
  };
  Json j = Json::parse(text.begin(), text.end(), watch, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

const Json& Request::json() const {
  static const Json null_value;
  if (auto* j = std::get_if<Json>(&body)) return *j;
  return null_value;
}

const Bytes& Request::bytes() const {
  static const Bytes empty;
  if (auto* b = std::get_if<Bytes>(&body)) return *b;
  return empty;
}

AppHandle Request::app() const { return AppHandle(core); }

std::optional<std::string> Request::header(std::string_view lower_case_name) const {
  auto it = headers.find(std::string(lower_case_name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

}  // namespace brenvik::shell

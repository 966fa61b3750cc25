// The page-side bridge (window.__BRENVIK__), injected into every page at document
// start as a user script, so the page's content security policy does not govern it.
// Its code is web/src/injected/pageBridge.ts, made into script text by the build.
#include <string>

#include "shell/internal.h"
#include "shell/types.h"

namespace brenvik::shell::detail {
namespace {

constexpr const char* kScript =
#include "shell/page_bridge_script.inc"
    ;

}  // namespace

std::string page_bridge_script(const std::string& label) {
  // The label is ours, but it still enters the script only as a JSON literal.
  return std::string(kScript) + "(" + Json(label).dump(-1, ' ', true, Json::error_handler_t::replace) +
         ");";
}

}  // namespace brenvik::shell::detail

#pragma once
// Where the web processes load our extension from. The program carries its own copy
// and writes it into a private runtime folder named after the copy's content, so a
// copied or replaced executable always runs with the extension it was built with;
// an installed copy beside the program is the fallback.
#include <string>

#include "base/result.h"

namespace brenvik::shell::detail {

inline constexpr const char* kWebextFile = "libbrenvik-webext.so";

// The carried extension written under `runtime_dir` (normally $XDG_RUNTIME_DIR) in a
// folder "brenvik-webext-<version>-<content key>" of mode 0700; an existing file of
// the same content is reused. Refuses a folder that is a link, is not ours, is open to
// others, or lies on a file system that cannot map code. Answers the folder.
Result<std::string> write_carried_webext(const std::string& runtime_dir);

// The folder to hand to WebKit: the carried copy, else an installed one beside the
// executable (webext/ or ../lib/brenvik/webext). Empty with `problem` set when there
// is none.
std::string locate_webext_dir(std::string& problem);

}  // namespace brenvik::shell::detail

#pragma once
// A result the caller goes on without whatever it says, yet whose failure must not
// vanish: with BRENVIK_DEBUG set it leaves one line naming the step.
#include <string>
#include <string_view>

#include "base/diag.h"
#include "base/result.h"

namespace brenvik {

// Drops `result`; a failure writes "[brenvik] {tag}: {error}" under BRENVIK_DEBUG.
template <class T>
void ignore_failure(std::string_view tag, const Result<T>& result) {
  if (!result.ok() && debug_enabled()) debug(std::string(tag) + ": " + result.error());
}

}  // namespace brenvik

// A broken rule ends the run the way the fuzzer reports a crash, with the rule's text.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace brenvik::fuzz {

inline void require(bool holds, const char* rule) {
  if (holds) return;
  std::fprintf(stderr, "broken rule: %s\n", rule);
  std::abort();
}

}  // namespace brenvik::fuzz

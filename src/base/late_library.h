#pragma once
// Libraries that the program library calls into without naming them, so that a start
// does not load them and what they pull in (more than half of what it would load):
// their functions bind at their first call, and each is loaded into the global scope
// before anything calls it. The launcher loads them all first when everything must be
// bound as the program loads.
#include <dlfcn.h>

#include <string>

#include "base/result.h"

namespace brenvik {

inline constexpr const char* kEngineLibrary = "libwebkit2gtk-4.1.so.0";  // the pages: the shell's web context
inline constexpr const char* kHttpLibrary = "libsoup-3.0.so.0";          // the updater's HTTP client
inline constexpr const char* kCryptoLibrary = "libcrypto.so.3";          // the updater's signature check
inline constexpr const char* kLateLibraries[] = {kEngineLibrary, kHttpLibrary, kCryptoLibrary};

// Global, so that the program's calls bind against it; at once when it is loaded already.
inline Result<void> load_late_library(const char* soname) {
  if (dlopen(soname, RTLD_NOW | RTLD_GLOBAL)) return ok();
  const char* why = dlerror();
  return err(std::string("cannot load ") + soname + ": " + (why ? why : "unknown error"));
}

}  // namespace brenvik

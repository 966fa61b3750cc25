#pragma once
// The page engine is loaded at run time. The program library calls WebKit's functions
// without naming the library (they bind at their first call), so a start does not load
// WebKit and its libraries before the tray item is up: the shell loads the engine into
// the global scope when it makes the first page (init_web_context). Nothing calls into
// WebKit before that; every call needs a view, a web context or one of their requests.
namespace brenvik::shell {

inline constexpr const char* kEngineLibrary = "libwebkit2gtk-4.1.so.0";

}  // namespace brenvik::shell

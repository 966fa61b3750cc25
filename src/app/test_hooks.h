#pragma once
// Test-build seams (BRENVIK_TEST_HOOKS only; the release build has none).
//
// BRENVIK_TEST_PAGES=<dir>: the asset scheme serves files from <dir> before the
//   embedded assets, so a test can load a probe page into any window.
// BRENVIK_TEST_CONTROL=<socket path>: a UNIX socket taking one JSON request per line,
//   {"window": "main", "cmd": "get_settings", "args": {...}} or
//   {"window": ..., "cmd": ..., "rawFile": "/path", "headers": {"x-path": "..."}},
//   dispatched on the UI thread exactly as if that window's page had sent it, and
//   answered by one line {"ok": true, "value": ...}, {"ok": true, "rawFile": "/tmp/..."}
//   or {"ok": false, "error": "..."}. {"op": "emitted"} answers {"ok": true, "value":
//   [{"event", "target" (label or "*"), "payload"}...]} with the events emitted since
//   the previous such call. {"op": "emit", "event", "payload", "target"?} sends an
//   event; {"op": "window", "label", "width", "height", "x"?, "y"?, "transparent"?}
//   creates a shown window with the pages; {"op": "eval", "window", "script"} answers
//   the value that the function body `script` returns in that window's page.
#if BRENVIK_TEST_HOOKS
#include "shell/app.h"

namespace brenvik::test_hooks {

// Before build: the page-directory asset override.
void configure(shell::Builder& builder);
// After build, before the loop runs: the event recorder.
void start(const shell::AppHandle& app);
// At the end of setup: the control socket. Its file appearing tells a test that
// start-up is done.
void open_control(const shell::AppHandle& app);

}  // namespace brenvik::test_hooks
#endif

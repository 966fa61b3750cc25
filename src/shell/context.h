#pragma once
// The application context's side of the shell (library brenvik_shell_context):
// the embedded pages, the page capability, the page opener's scope, the default
// window icon, the application identifier and the declared window `main`
// (created hidden when the loop is ready), set on a builder in one call.
// Without it a builder serves no assets and refuses every built-in page operation.
#include "shell/app.h"

namespace brenvik::shell {

Builder& use_application_context(Builder& builder);

// The context's declaration of `main` as a window configuration.
WindowConfig main_window_config();

}  // namespace brenvik::shell

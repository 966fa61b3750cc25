#pragma once
// Which kind of desktop session this is, read from the environment at each call.

namespace brenvik {

// XDG_SESSION_TYPE is "wayland" in any mix of ASCII case (what the session says of itself).
bool session_type_is_wayland();

// The session type says Wayland, or else WAYLAND_DISPLAY is present (an empty value
// counts). Capture, recording and the global shortcuts all go by this one.
bool is_wayland_session();

}  // namespace brenvik

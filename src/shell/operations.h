/*
 * Gives each page operation one compile-time name, so that a permission check, the dispatch table
 * and the refusal text can share the same spelling. A request's text is compared with these names
 * in page_operations.cpp, character by character, and the matching entry there runs the operation.
 * A new operation therefore needs its constant, a place in kAll and an entry in that table; the
 * compiler checks none of these against the others.
 */
#pragma once
// Names of the shell's built-in page operations, as checked against the page
// capability and as they appear in the refusal "Command {} not allowed by ACL".
#include <array>
#include <string_view>

namespace brenvik::shell::ops {

inline constexpr std::string_view kWindowShow = "window.show";
inline constexpr std::string_view kWindowHide = "window.hide";
// Close goes through Core::close_ui, while destroy calls Window::destroy directly; each is
// answered before it runs.
inline constexpr std::string_view kWindowClose = "window.close";
inline constexpr std::string_view kWindowDestroy = "window.destroy";
inline constexpr std::string_view kWindowSetFocus = "window.set_focus";
inline constexpr std::string_view kWindowSetTitle = "window.set_title";
inline constexpr std::string_view kWindowSetSize = "window.set_size";
inline constexpr std::string_view kWindowCenter = "window.center";
inline constexpr std::string_view kWindowMinimize = "window.minimize";
inline constexpr std::string_view kWindowUnminimize = "window.unminimize";
inline constexpr std::string_view kWindowStartDragging = "window.start_dragging";
inline constexpr std::string_view kWindowIsVisible = "window.is_visible";
inline constexpr std::string_view kWindowIsFocused = "window.is_focused";
inline constexpr std::string_view kWindowInnerSize = "window.inner_size";
inline constexpr std::string_view kWindowScaleFactor = "window.scale_factor";
inline constexpr std::string_view kWindowTitle = "window.title";
inline constexpr std::string_view kWindowSyncInput = "window.sync_input";
// Both event operations are answered with null and keep no record: Core::emit_ui picks its target
// windows without asking who listens.
inline constexpr std::string_view kEventListen = "event.listen";
inline constexpr std::string_view kEventUnlisten = "event.unlisten";
inline constexpr std::string_view kOpenerOpenUrl = "opener.open_url";
// The string is longer than the constant's name suggests, and it is the string that requests must
// match.
inline constexpr std::string_view kOpenerRevealItem = "opener.reveal_item_in_dir";
inline constexpr std::string_view kDialogSave = "dialog.save";
inline constexpr std::string_view kDialogOpen = "dialog.open";

// Every operation the page-side bridge can ask for.
inline constexpr std::array kAll = {
    kWindowShow,       kWindowHide,        kWindowClose,          kWindowDestroy,
    kWindowSetFocus,   kWindowSetTitle,    kWindowSetSize,        kWindowCenter,
    kWindowMinimize,   kWindowUnminimize,  kWindowStartDragging,  kWindowIsVisible,
    kWindowIsFocused,  kWindowInnerSize,   kWindowScaleFactor,    kWindowTitle,
    kEventListen,      kEventUnlisten,     kOpenerOpenUrl,        kOpenerRevealItem,
    kDialogSave,       kDialogOpen,        kWindowSyncInput,
};

}  // namespace brenvik::shell::ops

#pragma once
// The desktop clipboard (CLIPBOARD selection). The process owns the selection
// and keeps answering pastes after its windows are gone, until another
// program takes it. Callable from any thread: the offer is made on the UI
// thread; off it the caller waits up to 5 s ("the clipboard did not respond").
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/result.h"
#include "shell/app.h"

namespace brenvik::shell {

// Offers an image given as RGBA rows (width * height * 4 bytes); pastes get it
// in the image formats GTK offers (image/png among them), pixel-exact. The offer
// wraps the caller's bytes without copying them (a large picture would need a
// second buffer of its size): `rgba` keeps them alive, unchanged, until the
// clipboard lets them go (a newer offer, or another program taking it).
Result<void> clipboard_set_image(const AppHandle& app, std::shared_ptr<const std::uint8_t> rgba,
                                 int width, int height);

// Offers files as a file list: "text/uri-list", "x-special/gnome-copied-files"
// ("copy\n" + URIs) and "UTF8_STRING" (the URIs). Every path must be absolute.
Result<void> clipboard_set_files(const AppHandle& app,
                                 const std::vector<std::filesystem::path>& files);

}  // namespace brenvik::shell

#pragma once
// The overlay pages' commands (overlay_pixels, overlay_ready, finish_region) and
// start_capture; their bodies are declared in capture/capture.h. Here: the part of
// finish_region that runs under the monitors lock, for tests and benchmarks.
#include <cstdint>
#include <vector>

#include "capture/output/after_capture.h"
#include "capture/session/session.h"
#include "capture/output/region.h"
#include "base/result.h"

namespace brenvik {

// Crops the clamped region out of the session's monitor and encodes it, holding the
// monitors lock throughout; with `keep_pixels` the crop stays beside the PNG. Fails
// with "capture session expired", "empty region" or the encoder's message; the
// session is left as it is.
Result<CaptureImage> crop_and_encode(AppState& state, const Region& region, bool keep_pixels);

// Drops the per-monitor buffers overlay_pixels refills, except one an answer still holds.
void release_overlay_frames();

}  // namespace brenvik

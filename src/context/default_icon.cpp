#include "context/context.h"

namespace brenvik {
namespace {

// 32 x 32 RGBA, drawn by brenvik-gen-icons together with icons/32x32.png.
constexpr uint8_t kDefaultIcon[] = {
#include "context/default_icon_rgba.inc"
};
static_assert(sizeof kDefaultIcon == kDefaultIconSize * kDefaultIconSize * 4);

}  // namespace

std::span<const uint8_t> default_icon_rgba() { return kDefaultIcon; }

}  // namespace brenvik

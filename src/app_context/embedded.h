#pragma once

#include <cstdint>
#include <span>

namespace qm::app_context {

// The 32 x 32 window icon as RGBA pixels, decoded from icons/32x32.png when the program was
// built. Defined in the source that the asset generator writes, next to embedded_assets().
std::span<const uint8_t> embedded_window_icon();

}  // namespace qm::app_context

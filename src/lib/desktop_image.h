#pragma once

#include <span>

// The desktop program's executable, linked into the launcher by
// desktop_image.S.in (generated per build).
extern "C" const unsigned char vellum_desktop_image_begin[];
extern "C" const unsigned char vellum_desktop_image_end[];

namespace vellum {

inline std::span<const unsigned char> desktop_image() {
  return {vellum_desktop_image_begin, vellum_desktop_image_end};
}

}  // namespace vellum

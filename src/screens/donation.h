#pragma once

#include <filesystem>
#include <optional>

#include "ui/element.h"

namespace quorveen {

inline constexpr int donation_picture_edge = 200;

// The donation panel: three lines of thanks, the pictures "z.png" and "f.png" from
// image_dir side by side, and "确定". Without an image directory the two picture
// boxes stay empty.
ui::Element donation_dialog(const std::optional<std::filesystem::path>& image_dir);

}  // namespace quorveen

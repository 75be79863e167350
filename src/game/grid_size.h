#pragma once

#include <array>
#include <cstdint>

namespace quorveen {

// The index is the value: the side of the grid is index + 3.
enum class GridSize : std::uint8_t { Size3x3, Size4x4, Size5x5, Size6x6 };

inline constexpr std::array all_grid_sizes{GridSize::Size3x3, GridSize::Size4x4, GridSize::Size5x5, GridSize::Size6x6};

constexpr std::uint8_t side(GridSize size) { return static_cast<std::uint8_t>(size) + 3; }

constexpr std::uint8_t cell_count(GridSize size) { return static_cast<std::uint8_t>(side(size) * side(size)); }

}  // namespace quorveen

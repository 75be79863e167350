#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/score.h"
#include "ui/element.h"
#include "ui/palette.h"

namespace quorveen {

inline constexpr int progress_chart_width = 100;
inline constexpr int progress_chart_height = 44;

// Every stored score of one size in the order it was played (by `time`, oldest
// on the left), faster times higher, with the running best and a dot on the
// latest game. Reduced here to one pair of extremes per pixel column, so that a
// long history costs the widget nothing and draws no blur. None without scores.
std::optional<ui::Sparkline> progress_chart(std::string_view heading, const std::vector<Score>& scores,
                                            const ui::ThemePalette& palette);

// The day a game was played, in the local time zone: "2026-12-17"; empty when
// the platform cannot place the time.
std::string local_date(WallTime time);

}  // namespace quorveen

#include "screens/progress_chart.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "common/platform/platform.h"
#include "screens/seconds_text.h"

namespace quorveen {
namespace {

// Room for the dot and the line's width at the edges, so neither is clipped.
constexpr ui::Padding chart_padding = ui::Padding::all(3);

// Six tenths of the text colour: the history recedes behind the times above it
// and the best line in front of it.
constexpr float line_opacity = 0.6F;

std::string tip_for(std::size_t game, const Score& score) {
  std::string tip = "第 " + std::to_string(game + 1) + " 局：" + seconds_text(score.duration) + " 秒";
  if (std::string date = local_date(score.time); !date.empty()) {
    tip += "，" + date;
  }
  return tip;
}

}  // namespace

std::string local_date(WallTime time) {
  const auto local = platform::local_time(time);
  if (!local) {
    return {};
  }
  char text[32];
  const int written =
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", local->tm_year + 1900, local->tm_mon + 1, local->tm_mday);
  return written > 0 ? std::string(text, static_cast<std::size_t>(written)) : std::string{};
}

std::optional<ui::Sparkline> progress_chart(std::string_view heading, const std::vector<Score>& scores,
                                            const ui::ThemePalette& palette) {
  if (scores.empty()) {
    return std::nullopt;
  }
  // The list is kept in ranking order; play order comes from the wall-clock
  // time, and games of the same time keep their stored order. Sorting copies
  // rather than indices keeps the sort in contiguous memory.
  std::vector<Score> played = scores;
  std::ranges::stable_sort(played, {}, &Score::time);

  ui::Color line = palette.text;
  line.a = line_opacity;
  ui::Sparkline chart{
      .smaller_on_top = true,
      .width = progress_chart_width,
      .height = progress_chart_height,
      .padding = chart_padding,
      .line = line,
      .best_line = palette.success,
      .dot = palette.text,
  };

  // Game i of n lands on pixel column round(i * (w - 1) / (n - 1)): a short
  // history spreads over the whole width, a long one shares columns.
  const std::size_t n = played.size();
  const std::size_t plot_width =
      static_cast<std::size_t>(progress_chart_width - chart_padding.left - chart_padding.right);
  const auto column_of = [&](std::size_t game) {
    return n == 1 ? plot_width / 2 : (game * (plot_width - 1) + (n - 1) / 2) / (n - 1);
  };

  Duration best = played.front().duration;
  std::size_t start = 0;
  while (start < n) {
    const std::size_t column = column_of(start);
    std::size_t fastest = start;
    std::size_t slowest = start;
    std::size_t end = start;
    for (; end < n && column_of(end) == column; ++end) {
      const Duration d = played[end].duration;
      best = std::min(best, d);
      if (d < played[fastest].duration) {
        fastest = end;
      }
      if (d > played[slowest].duration) {
        slowest = end;
      }
    }
    const std::size_t earlier = std::min(fastest, slowest);
    const std::size_t later = std::max(fastest, slowest);
    ui::SparkPoint first{as_seconds(played[earlier].duration), tip_for(earlier, played[earlier])};
    ui::SparkPoint second =
        earlier == later ? first : ui::SparkPoint{as_seconds(played[later].duration), tip_for(later, played[later])};
    chart.columns.push_back({.x = chart_padding.left + static_cast<int>(column),
                             .first = std::move(first),
                             .second = std::move(second),
                             .best = as_seconds(best)});
    start = end;
  }

  const Score& latest = played.back();
  chart.latest = {as_seconds(latest.duration), tip_for(n - 1, latest)};
  chart.description = std::string{heading} + "：共 " + std::to_string(n) + " 局，最好 " + seconds_text(best) +
                      " 秒，最近 " + seconds_text(latest.duration) + " 秒";
  return chart;
}

}  // namespace quorveen

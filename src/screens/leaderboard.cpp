#include "screens/leaderboard.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "game/message.h"
#include "screens/contact.h"
#include "screens/progress_chart.h"
#include "screens/seconds_text.h"
#include "screens/theme.h"

namespace quorveen {
namespace {

constexpr std::size_t places_shown = 3;

// The rows may be wider than their column (35 + 4 + 70 > 100): they run into the
// 15 px gap to the next column, which the layout leaves empty.
ui::Element entry_row(std::size_t place, const Score& score) {
  return ui::Row{
      .spacing = 4,
      .children = {ui::Text{.content = std::to_string(place) + " 🥇", .width = 35},
                   ui::Text{.content = seconds_text(score.duration) + "s", .width = 70}},
  };
}

// The chart goes last, so the rows above it stay where they were and the column
// only grows downwards.
ui::Element size_column(GridSize size, const std::vector<Score>& scores, const ui::ThemePalette& palette) {
  const std::string heading = leaderboard_heading(size);
  ui::Column column{.spacing = 8, .align = ui::Align::Start, .width = 100};
  column.children.emplace_back(ui::Text{.content = heading, .size = 18});
  if (scores.empty()) {
    column.children.emplace_back(ui::Text{.content = "暂无成绩"});
  }
  const std::size_t shown = std::min(places_shown, scores.size());
  for (std::size_t k = 0; k < shown; ++k) {
    column.children.push_back(entry_row(k + 1, scores[k]));
  }
  if (auto chart = progress_chart(heading, scores, palette)) {
    column.children.emplace_back(std::move(*chart));
  }
  return column;
}

}  // namespace

ui::Element leaderboard_dialog(const UserConfig& config, const ui::ThemePalette& palette) {
  ui::Row table{.spacing = 15, .align = ui::Align::Start};
  for (GridSize size : all_grid_sizes) {
    table.children.push_back(size_column(size, scores_for(config, size), palette));
  }
  ui::Column content{
      .spacing = 20,
      .align = ui::Align::Center,
      .children =
          {
              ui::Text{.content = "🏆 前三名排行榜", .size = 24},
              std::move(table),
              ui::Text{.content = "邮箱：" + std::string{contact_email}},
              ui::Text{.content = "软件更新：" + std::string{update_url}},
              ui::Button{.label = "关闭", .padding = ui::Padding::all(10), .width = 60, .on_press = CloseLeaderboard{}},
          },
  };
  return ui::Container{.padding = ui::Padding::all(30), .width = 820, .child = std::move(content)};
}

}  // namespace quorveen

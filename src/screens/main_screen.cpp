/*
 * Builds the main screen's element tree from an AppState, keeping nothing between calls.
 * main_screen asks the helpers for the status line, the grid and the two choice rows, then stacks
 * them. Input is not handled here: buttons and lists carry Message values that describe what was
 * pressed. Both the status line and the cells test failed before completed, so they agree even if
 * both flags are set.
 */
#include "screens/main_screen.h"

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "game/message.h"
#include "screens/seconds_text.h"
#include "screens/theme.h"

namespace quorveen {
namespace {

constexpr int cell_label_size = 22;
constexpr int grid_spacing = 4;
constexpr ui::Padding choice_padding = ui::Padding::symmetric(5, 10);

ui::Button cell_button(const AppState& state, std::uint8_t number) {
  ui::Button cell{
      .label = std::to_string(number),
      .label_size = cell_label_size,
      .padding = ui::Padding::symmetric(5, 10),
      .width = cell_edge(state.grid_size),
      .height = cell_edge(state.grid_size),
  };
  // Once the game has failed or completed, on_press stays unset and the cell carries no message.
  // While it runs, a next_number of 5 gives cells 1 to 4 the Success look and the rest Primary.
  if (state.failed) {
    cell.look = ui::ButtonLook::Secondary;
  } else if (state.completed) {
    cell.look = ui::ButtonLook::Success;
  } else {
    // A cleared cell stays pressable: pressing it again counts as a wrong press.
    cell.look = number < state.next_number ? ui::ButtonLook::Success : ui::ButtonLook::Primary;
    cell.on_press = CellClicked{number};
  }
  return cell;
}

ui::Element grid(const AppState& state) {
  const std::size_t n = side(state.grid_size);
  ui::Column rows{.spacing = grid_spacing, .align = ui::Align::Center, .arrow_key_grid = true};
  for (std::size_t r = 0; r < n; ++r) {
    ui::Row row{.spacing = grid_spacing};
    for (std::size_t c = 0; c < n; ++c) {
      // The numbers are stored row by row: with n = 5, row 2 and column 3 read index 13. The grid
      // must therefore hold n * n numbers for the current size.
      row.children.emplace_back(cell_button(state, state.grid[r * n + c]));
    }
    rows.children.emplace_back(std::move(row));
  }
  return rows;
}

// Entries and messages are appended in the same pass, so index i means the same choice in both
// lists. The messages are built now, one per choice, not when the player picks. If selected is not
// among the choices, list.selected keeps its default.
template <typename Choice, std::size_t Count, typename Label, typename ToMessage>
ui::Element choice_row(const char* caption, const std::array<Choice, Count>& choices, Choice selected, Label label,
                       ToMessage message) {
  ui::PickList list{.padding = choice_padding};
  for (std::size_t i = 0; i < Count; ++i) {
    list.entries.push_back(label(choices[i]));
    list.on_select.push_back(message(choices[i]));
    if (choices[i] == selected) {
      list.selected = i;
    }
  }
  return ui::Row{
      .spacing = 10, .align = ui::Align::Center, .children = {ui::Text{.content = caption}, std::move(list)}};
}

ui::Button plain_button(const char* label, Message message) {
  return {.label = label, .padding = ui::Padding::all(8), .on_press = std::move(message)};
}

}  // namespace

std::string status_text(const AppState& state) {
  if (state.failed) {
    return "❌ 失败：错误次数过多，请重新开始";
  }
  if (state.completed) {
    return "🎉 完成！用时：" + seconds_text(state.elapsed) + " 秒";
  }
  return " 请按顺序点击：" + std::to_string(state.next_number);
}

// With the gaps between cells, a 3x3 grid is 3 * 65 + 2 * 4 = 203 pixels wide and a 6x6 grid 6 *
// 55 + 5 * 4 = 350.
int cell_edge(GridSize size) { return size == GridSize::Size3x3 || size == GridSize::Size4x4 ? 65 : 55; }

ui::Element main_screen(const AppState& state) {
  ui::Column column{
      .spacing = 15,
      .align = ui::Align::Center,
      .children =
          {
              ui::Text{.content = status_text(state), .size = 20},
              plain_button("重新开始", Restart{}),
              grid(state),
              choice_row("难度:", all_grid_sizes, state.grid_size, grid_size_label,
                         [](GridSize size) -> Message { return GridSizeSelected{size}; }),
              choice_row("皮肤:", all_theme_choices, state.theme, theme_label,
                         [](ThemeChoice theme) -> Message { return ThemeSelected{theme}; }),
              ui::Row{.spacing = 40,
                      .align = ui::Align::Center,
                      .children = {plain_button("排行榜", ShowLeaderboard{}), plain_button("捐助", ShowDonation{})}},
          },
  };
  return ui::Container{.center_x = true, .center_y = true, .child = std::move(column)};
}

}  // namespace quorveen

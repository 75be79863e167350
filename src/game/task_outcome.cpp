#include "game/task_outcome.h"

#include <variant>

#include "common/overloaded.h"

namespace quorveen {

Message closing_message(const Task& task, const TaskResult& result) {
  return std::visit(overloaded{
                        [](const PlayCue&) -> Message { return SoundFinished{}; },
                        [&](const SaveConfig&) -> Message { return ScoresSaved{.saved = result.has_value()}; },
                        [](const SaveGridSize&) -> Message { return GridSizeSaved{}; },
                        [&](const SaveTheme&) -> Message {
                          if (!result) {
                            return ThemeSaved{.failure = "保存失败: " + result.error().message};
                          }
                          return ThemeSaved{};
                        },
                    },
                    task);
}

std::string save_failure_line(std::string_view text) { return "❌ 保存失败: " + std::string(text); }

}  // namespace quorveen

/*
 * Turns the way a task's work ended into what the rest of the program sees: the single Message for
 * update, chosen by the task's type, and the wording of save errors. An exception's text becomes
 * an Error through thrown_error, and that Error, held in a TaskResult, reaches closing_message
 * like any returned failure.
 */
#include "game/task_outcome.h"

#include <variant>

#include "common/overloaded.h"

namespace quorveen {

namespace {

Message scores_saved(const SaveConfig& save, const TaskResult& result) {
  // The sent fields are filled on failure too; on_scores_saved returns before reading them when
  // saved is false.
  ScoresSaved saved{.saved = result.has_value(),
                    .sent_size = save.snapshot.grid_size,
                    .sent_theme = save.snapshot.theme,
                    .written = save.unsaved,
                    .folded = save.folded_copies};
  // Testing result first keeps a failed one from being dereferenced; a success without
  // RecordWritten leaves seal and merged empty.
  if (const auto* written = result ? std::get_if<RecordWritten>(&*result) : nullptr) {
    saved.seal = written->seal;
    saved.merged = written->merged;
  }
  return saved;
}

}  // namespace

// The default-constructed base already is a success holding std::monostate, so only an error needs
// assigning.
TaskResult::TaskResult(const std::expected<void, Error>& done) {
  if (!done) {
    *this = std::unexpected(done.error());
  }
}

Message closing_message(const Task& task, const TaskResult& result) {
  // std::visit requires one return type from all branches, hence the explicit Message.
  return std::visit(overloaded{
                        [](const PlayCue&) -> Message { return SoundFinished{}; },
                        [&](const SaveConfig& save) { return scores_saved(save, result); },
                        [](const SaveGridSize&) -> Message { return GridSizeSaved{}; },
                        [&](const SaveTheme&) -> Message {
                          if (!result) {
                            return ThemeSaved{.failure = "保存失败: " + result.error().message};
                          }
                          return ThemeSaved{};
                        },
                        [&](const FindConflictCopies&) -> Message {
                          if (const auto* found = result ? std::get_if<ConflictCopiesFound>(&*result) : nullptr) {
                            return *found;
                          }
                          // With no copies listed, update leaves its state untouched.
                          return ConflictCopiesFound{};
                        },
                    },
                    task);
}

std::string save_failure_line(std::string_view text) { return "❌ 保存失败: " + std::string(text); }

Error save_failure(std::string_view reason) { return Error{"配置保存失败：" + std::string(reason)}; }

Error thrown_error(const Task& task, std::string_view what) {
  if (std::holds_alternative<PlayCue>(task) || std::holds_alternative<FindConflictCopies>(task)) {
    return Error{std::string(what)};
  }
  // A SaveTheme that threw "disk full" thus ends with the failure "保存失败: 配置保存失败：disk full".
  return save_failure(what);
}

std::optional<std::string> thrown_failure_line(const Task& task, const Error& error) {
  if (std::holds_alternative<SaveConfig>(task) || std::holds_alternative<SaveGridSize>(task)) {
    return save_failure_line(error.message);
  }
  return std::nullopt;
}

}  // namespace quorveen

#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/error.h"
#include "game/message.h"
#include "game/task.h"

namespace quorveen {

// What a save of the snapshot put in the file: the seal of the text written
// and, when the file had changed since the snapshot's base, the merged record.
struct RecordWritten {
  FileSeal seal;
  std::optional<UserConfig> merged{};
  friend bool operator==(const RecordWritten&, const RecordWritten&) = default;
};

// What a task's work hands back when it is done: most have nothing to say.
using TaskOutput = std::variant<std::monostate, RecordWritten, ConflictCopiesFound>;

// How the work of a task went: done, or the error that stopped it. The work
// of most tasks says only that, and its outcome converts as it stands.
struct TaskResult : std::expected<TaskOutput, Error> {
  using std::expected<TaskOutput, Error>::expected;
  TaskResult(const std::expected<void, Error>& done);  // NOLINT: converts on purpose
};

// The one message a task ends with. The theme save carries how it went, as
// "保存失败: {reason}", the snapshot save whether and what it wrote, the look
// for conflict copies what it found; the others end the same way whatever
// happened.
Message closing_message(const Task& task, const TaskResult& result);

// "❌ 保存失败: {text}", the line a failed save leaves on standard error
// (without its line break).
std::string save_failure_line(std::string_view text);

// "配置保存失败：{reason}": the error of a save that did not reach the file.
Error save_failure(std::string_view reason);

// What a task that threw something other than a std::exception failed with.
inline constexpr std::string_view task_failed_text = "background task failed";

// The error a task ends with when its work threw `what`: a save did not reach
// its outcome, so it failed as a write that failed does, "配置保存失败：{what}";
// any other task with `what` as it stands.
Error thrown_error(const Task& task, std::string_view what);

// The line a task that threw leaves on standard error, where nothing else
// would tell of it: the saves of the scores and of the grid size, whose
// messages carry no failure. None for the others: the theme save's message
// carries it to update, and the rest are not saves.
std::optional<std::string> thrown_failure_line(const Task& task, const Error& error);

}  // namespace quorveen

#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "common/error.h"
#include "game/message.h"
#include "game/task.h"

namespace quorveen {

// How the work of a task went: done, or the error that stopped it.
using TaskResult = std::expected<void, Error>;

// The one message a task ends with. The theme save carries how it went, as
// "保存失败: {reason}", the snapshot save whether it was written; the others end
// the same way whatever happened.
Message closing_message(const Task& task, const TaskResult& result);

// "❌ 保存失败: {text}", the line a failed save leaves on standard error
// (without its line break).
std::string save_failure_line(std::string_view text);

}  // namespace quorveen

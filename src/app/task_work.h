#pragma once

#include <iostream>
#include <memory>
#include <ostream>

#include "app/runtime.h"
#include "app/sound_stack.h"
#include "game/task.h"
#include "game/task_outcome.h"
#include "settings/save_executor.h"
#include "settings/save_tasks.h"

namespace quorveen {

// Where the work of the tasks writes its lines, and whether saves may write
// the configuration file at all.
struct TaskWork {
  SaveStreams saves{};
  std::ostream* cue_diagnostics = &std::cerr;
  // Shared by every cue; the program starts its loading after the first frame.
  std::shared_ptr<SoundStack> sound = SoundStack::program_stack();
  // False when this run must not write the file (start-up could neither read
  // the one there nor keep it aside): every save then fails at once with
  // "本次运行不保存设置" and touches nothing.
  bool saves_allowed = true;
};

// The real work behind a task, run to its end on the calling thread: a save
// through the settings layer, a cue through the sound layer, once it is loaded.
TaskResult perform_task(const Task& task, const TaskWork& work);

// The program's services: saves one after another on `saves`, every task's
// work done by perform_task.
TaskServices program_services(SaveExecutor& saves, TaskWork work);

}  // namespace quorveen

/*
 * Maps each kind of task to one call into the sound or settings layer and hands back its result.
 * Cues go straight to the sound stack; the other four kinds first pass a shared gate.
 */
#include "app/task_work.h"

#include <utility>
#include <variant>

#include "common/overloaded.h"

namespace quorveen {

TaskResult perform_task(const Task& task, const TaskWork& work) {
  // The flag is tested before `run` is called, so a refused task never reaches the settings layer,
  // the search for conflict copies included.
  const auto save = [&](auto run) -> TaskResult {
    if (!work.saves_allowed) {
      return std::unexpected(Error{"本次运行不保存设置"});
    }
    return run();
  };
  return std::visit(
      overloaded{
          [&](const PlayCue& cue) -> TaskResult { return work.sound->play_cue(cue.file, *work.cue_diagnostics); },
          [&](const SaveConfig& s) { return save([&]() -> TaskResult { return run_config_save(s, work.saves); }); },
          [&](const SaveGridSize& s) { return save([&] { return run_grid_size_save(s.size, work.saves); }); },
          [&](const SaveTheme& s) { return save([&] { return run_theme_save(s.theme, work.saves); }); },
          [&](const FindConflictCopies&) {
            return save([&]() -> TaskResult { return run_conflict_copy_search(work.saves); });
          },
      },
      task);
}

// `saves` is held by reference and must outlive the returned services; `work` is copied into the
// closure.
TaskServices program_services(SaveExecutor& saves, TaskWork work) {
  return {
      .post_save = [&saves](std::function<void()> job) { saves.post(std::move(job)); },
      .wait_saves = [&saves](std::chrono::milliseconds limit) { return saves.wait_idle(limit); },
      .perform = [work](const Task& task) { return perform_task(task, work); },
      .diagnostics = work.saves.diagnostics,
  };
}

}  // namespace quorveen

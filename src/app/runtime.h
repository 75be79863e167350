#pragma once

#include <QObject>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/thread_pool.h"
#include "game/app_state.h"
#include "game/message.h"
#include "game/task.h"
#include "game/task_outcome.h"
#include "screens/view.h"
#include "ui/palette.h"
#include "ui/renderer.h"

namespace quorveen {

// How the runtime hands work off, injected so that tests can drive it with
// fakes; program_services (app/task_work.h) wires the program's own.
struct TaskServices {
  // Runs a job on the one serial save worker, in the order given.
  std::function<void(std::function<void()>)> post_save;
  // Waits up to the timeout for every posted save job; true when all are done.
  std::function<bool(std::chrono::milliseconds)> wait_saves;
  // Does the work of one task to its end: a save's on the save worker, a
  // cue's on a thread of the cue pool. An exception counts as a failure.
  std::function<TaskResult(const Task&)> perform;
  // Where a save that threw leaves its line (see work_and_close).
  std::ostream* diagnostics = &std::cerr;
};

class Mailbox;

// The program's store. Owns the state and the one loop around it: messages
// from widgets and finished tasks are queued on the GUI thread, update runs
// once per message in arrival order, and the window is brought up to date
// once per batch from the one frame that view makes of the state.
class Runtime : public QObject {
  Q_OBJECT

 public:
  using View = std::function<Frame(const AppState&)>;

  Runtime(QWidget* window, AppState state, View view, TaskServices services);
  ~Runtime() override;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The first frame: title, palette and content, before the window is shown.
  void start();

  // The work a run starts with (update's starting_tasks), once the first
  // frame is up so that none of it delays that frame.
  void start_background_work();

  // Queues a message; callable from the GUI thread only. Other threads go
  // through the mailbox that task jobs capture.
  void dispatch(Message message);

  // Runs `job` on the GUI thread once the loop gets to it; callable from any thread.
  void run_on_gui_thread(std::function<void()> job);

  // For when the event loop has ended: handles the messages still queued,
  // lets the saves they and earlier ones started finish, up to `queued`,
  // takes in how those went, and when the scores are still not in the file
  // tries once more, up to `last_attempt`. True when no save is left running.
  bool shut_down(std::chrono::milliseconds queued, std::chrono::milliseconds last_attempt);

  // Cues still playing; the process may end without waiting for them.
  int playing_cues() const { return *playing_cues_; }

  const AppState& state() const { return state_; }

 private:
  void process_batch();
  void handle_queued_messages();
  void run(const Task& task);
  void start_cue(const Task& task);
  void queue_save(const Task& task);
  void refresh();

  QWidget* window_;
  AppState state_;
  View view_;
  TaskServices services_;
  ui::Renderer renderer_;
  std::shared_ptr<Mailbox> mailbox_;
  std::shared_ptr<std::atomic<int>> playing_cues_ = std::make_shared<std::atomic<int>>(0);
  ThreadPool cue_threads_{};
  std::deque<Message> queue_{};
  bool batch_scheduled_ = false;
  std::optional<std::string> title_{};
  std::optional<ui::ThemePalette> applied_palette_{};
};

}  // namespace quorveen

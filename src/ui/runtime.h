#pragma once

#include <QObject>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "game/app_state.h"
#include "game/message.h"
#include "game/task.h"
#include "ui/element.h"
#include "ui/renderer.h"

namespace quorveen::ui {

// The slow work the runtime hands off, injected so the runtime can be driven
// with fakes in tests and with the real settings and sound code in the program.
struct TaskServices {
  // Runs a job on the one serial save worker, in the order given.
  std::function<void(std::function<void()>)> post_save;
  // Waits up to the timeout for every posted save job; true when all are done.
  std::function<bool(std::chrono::milliseconds)> wait_saves;
  // Runs one SaveConfig, SaveGridSize or SaveTheme to its end; called on the save worker.
  std::function<Message(const Task&)> run_save;
  // Plays one cue to its end; called on a thread of its own.
  std::function<Message(const std::filesystem::path&)> play_cue;
};

// The pure functions the runtime asks after every batch of messages.
struct Screens {
  std::function<Element(const AppState&)> view;
  std::function<std::string(const AppState&)> title;
};

class Mailbox;

// Owns the state and the one loop around it: messages from widgets and finished
// tasks are queued on the GUI thread, update runs once per message in arrival
// order, and the window is brought up to date once per batch.
class Runtime : public QObject {
  Q_OBJECT

 public:
  Runtime(QWidget* window, AppState state, Screens screens, TaskServices services);
  ~Runtime() override;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The first frame: title, palette and content, before the window is shown.
  void start();

  // Queues a message; callable from the GUI thread only. Other threads go
  // through the mailbox that task jobs capture.
  void dispatch(Message message);

  // Lets saves already queued finish, up to the timeout. True when none is left.
  bool finish(std::chrono::milliseconds timeout);

  // Cues still playing; the process may end without waiting for them.
  int playing_cues() const { return *playing_cues_; }

  const AppState& state() const { return state_; }
  Renderer& renderer() { return renderer_; }

 private:
  void process_batch();
  void run(const Task& task);
  void refresh();

  QWidget* window_;
  AppState state_;
  Screens screens_;
  TaskServices services_;
  Renderer renderer_;
  std::shared_ptr<Mailbox> mailbox_;
  std::shared_ptr<std::atomic<int>> playing_cues_ = std::make_shared<std::atomic<int>>(0);
  std::deque<Message> queue_{};
  bool batch_scheduled_ = false;
  std::optional<std::string> title_{};
  std::optional<ThemeChoice> applied_theme_{};
};

}  // namespace quorveen::ui

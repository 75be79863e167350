#include "app/runtime.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QPointer>

#include <exception>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/overloaded.h"
#include "common/thread_sanitizer.h"
#include "game/update.h"
#include "ui/window_theme.h"

namespace quorveen {

// Where task threads drop their result. It outlives the runtime (every job holds
// a share), and once the runtime is gone results are dropped instead of being
// posted to a dead object.
class Mailbox {
 public:
  explicit Mailbox(Runtime* receiver) : receiver_(receiver) {}

  void post(Message message) {
    const std::lock_guard lock(mutex_);
    if (receiver_ == nullptr) {
      return;
    }
    Runtime* receiver = receiver_;
    receiver->run_on_gui_thread([receiver, message = std::move(message)] { receiver->dispatch(message); });
  }

  void close() {
    const std::lock_guard lock(mutex_);
    receiver_ = nullptr;
  }

 private:
  std::mutex mutex_;
  Runtime* receiver_;
};

namespace {

// Runs on a worker thread: the task's work, then the one message it ends
// with, whatever happened. The one net for what a task's work throws: below
// it nothing catches, and a save that threw still leaves its line on
// `diagnostics` where its message would not tell of it.
Message work_and_close(const std::function<TaskResult(const Task&)>& perform, const Task& task,
                       std::ostream* diagnostics = nullptr) {
  const auto thrown = [&](std::string_view what) {
    Error error = thrown_error(task, what);
    if (const auto line = thrown_failure_line(task, error); line && diagnostics != nullptr) {
      *diagnostics << *line << '\n' << std::flush;
    }
    return std::unexpected(std::move(error));
  };
  TaskResult result;
  try {
    result = perform(task);
  } catch (const std::exception& error) {
    result = thrown(error.what());
  } catch (...) {
    result = thrown(task_failed_text);
  }
  return closing_message(task, result);
}

}  // namespace

Runtime::Runtime(QWidget* window, AppState state, View view, TaskServices services)
    : window_(window),
      state_(std::move(state)),
      view_(std::move(view)),
      services_(std::move(services)),
      renderer_(window, [this](const Message& message) { dispatch(message); }),
      mailbox_(std::make_shared<Mailbox>(this)) {}

Runtime::~Runtime() { mailbox_->close(); }

void Runtime::start() { refresh(); }

void Runtime::start_background_work() {
  for (const Task& task : starting_tasks(state_)) {
    run(task);
  }
}

// Qt's event queue runs a posted call after everything the posting thread did
// before posting it, but under locks inside the uninstrumented Qt libraries,
// so ThreadSanitizer would report the message and the functor Qt wraps it in
// as raced. It is told what Qt guarantees: the poster releases, the call
// acquires, and the functor Qt fills in between is left out.
void Runtime::run_on_gui_thread(std::function<void()> job) {
  tsan::release(this);
  tsan::ignore_begin();
  QMetaObject::invokeMethod(
      this,
      [this, job = std::move(job)] {
        tsan::acquire(this);
        job();
      },
      Qt::QueuedConnection);
  tsan::ignore_end();
}

void Runtime::dispatch(Message message) {
  queue_.push_back(std::move(message));
  if (!batch_scheduled_) {
    batch_scheduled_ = true;
    QMetaObject::invokeMethod(this, &Runtime::process_batch, Qt::QueuedConnection);
  }
}

void Runtime::handle_queued_messages() {
  if (!queue_.empty()) {
    process_batch();
  }
}

bool Runtime::shut_down(std::chrono::milliseconds queued, std::chrono::milliseconds last_attempt) {
  handle_queued_messages();
  if (!services_.wait_saves(queued)) {
    return false;
  }
  // The saves' results wait in the ended loop's queue.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  handle_queued_messages();
  const Tasks owed = closing_tasks(state_);
  if (owed.empty()) {
    return true;
  }
  for (const Task& task : owed) {
    run(task);
  }
  return services_.wait_saves(last_attempt);
}

void Runtime::process_batch() {
  batch_scheduled_ = false;
  while (!queue_.empty()) {
    const Message message = std::move(queue_.front());
    queue_.pop_front();
    for (const Task& task : update(state_, message)) {
      run(task);
    }
  }
  refresh();
}

void Runtime::run(const Task& task) {
  // Every kind of task names where it runs, so a new kind does not compile
  // until it has been given a place.
  std::visit(overloaded{
                 [&](const PlayCue&) { start_cue(task); },
                 [&](const SaveConfig&) { queue_save(task); },
                 [&](const SaveGridSize&) { queue_save(task); },
                 [&](const SaveTheme&) { queue_save(task); },
                 // Reads beside the file, so it keeps its place among the saves.
                 [&](const FindConflictCopies&) { queue_save(task); },
             },
             task);
}

// Each cue at once on a thread of the cue pool, so cues overlap and never
// queue behind a save or another cue.
void Runtime::start_cue(const Task& task) {
  ++*playing_cues_;
  cue_threads_.run([perform = services_.perform, task, mailbox = mailbox_, playing = playing_cues_] {
    mailbox->post(work_and_close(perform, task));
    --*playing;
  });
}

void Runtime::queue_save(const Task& task) {
  services_.post_save([perform = services_.perform, task, mailbox = mailbox_, diagnostics = services_.diagnostics] {
    mailbox->post(work_and_close(perform, task, diagnostics));
  });
}

void Runtime::refresh() {
  Frame frame = view_(state_);
  if (frame.title != title_) {
    window_->setWindowTitle(QString::fromStdString(frame.title));
    title_ = std::move(frame.title);
  }
  if (frame.palette != applied_palette_) {
    ui::apply_application_palette(frame.palette);
    ui::set_frame_variant(window_, ui::is_dark(frame.palette));
    applied_palette_ = frame.palette;
  }
  renderer_.render(std::move(frame.content), frame.palette);
}

}  // namespace quorveen

#include "ui/runtime.h"

#include <QMetaObject>
#include <QPointer>

#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "common/overloaded.h"
#include "game/update.h"
#include "screens/theme.h"
#include "ui/window_theme.h"

#if defined(__SANITIZE_THREAD__)
#define QUORVEEN_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUORVEEN_THREAD_SANITIZER 1
#endif
#endif

#if defined(QUORVEEN_THREAD_SANITIZER)
extern "C" {
void __tsan_acquire(void* address);
void __tsan_release(void* address);
void __tsan_ignore_thread_begin();
void __tsan_ignore_thread_end();
}
#endif

namespace quorveen::ui {

namespace {

// Qt's event queue runs a posted call after everything the posting thread did
// before posting it, but under locks inside the uninstrumented Qt libraries
// that ThreadSanitizer cannot see, so it would report the message and the
// functor Qt wraps it in as raced. These tell it what Qt guarantees: the poster
// releases, the call acquires, and the functor Qt fills in between is left out.
// They do nothing in other builds.
#if defined(QUORVEEN_THREAD_SANITIZER)
void handover_release(void* key) { __tsan_release(key); }
void handover_acquire(void* key) { __tsan_acquire(key); }
void handover_hide_begin() { __tsan_ignore_thread_begin(); }
void handover_hide_end() { __tsan_ignore_thread_end(); }
#else
void handover_release(void*) {}
void handover_acquire(void*) {}
void handover_hide_begin() {}
void handover_hide_end() {}
#endif

}  // namespace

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
    handover_release(receiver);
    handover_hide_begin();
    QMetaObject::invokeMethod(
        receiver,
        [receiver, message = std::move(message)] {
          handover_acquire(receiver);
          receiver->dispatch(message);
        },
        Qt::QueuedConnection);
    handover_hide_end();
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

// The message a save task ends with when its work threw instead of returning one.
Message message_after_failed_save(const Task& task, const std::string& why) {
  return std::visit(overloaded{
                        [](const SaveConfig&) -> Message { return ScoresSaved{}; },
                        [](const SaveGridSize&) -> Message { return GridSizeSaved{}; },
                        [&](const SaveTheme&) -> Message { return ThemeSaved{"保存失败: " + why}; },
                        [](const PlayCue&) -> Message { return SoundFinished{}; },
                    },
                    task);
}

}  // namespace

Runtime::Runtime(QWidget* window, AppState state, Screens screens, TaskServices services)
    : window_(window),
      state_(std::move(state)),
      screens_(std::move(screens)),
      services_(std::move(services)),
      renderer_(window, [this](const Message& message) { dispatch(message); }),
      mailbox_(std::make_shared<Mailbox>(this)) {}

Runtime::~Runtime() { mailbox_->close(); }

void Runtime::start() { refresh(); }

void Runtime::dispatch(Message message) {
  queue_.push_back(std::move(message));
  if (!batch_scheduled_) {
    batch_scheduled_ = true;
    QMetaObject::invokeMethod(this, &Runtime::process_batch, Qt::QueuedConnection);
  }
}

bool Runtime::finish(std::chrono::milliseconds timeout) { return services_.wait_saves(timeout); }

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
  if (const auto* cue = std::get_if<PlayCue>(&task)) {
    // Each cue on a thread of its own, so cues overlap and never queue behind a save.
    ++*playing_cues_;
    std::thread([play = services_.play_cue, file = cue->file, mailbox = mailbox_, playing = playing_cues_] {
      Message result = SoundFinished{};
      try {
        result = play(file);
      } catch (...) {
        // A cue that cannot be played is silent; the game still hears it ended.
      }
      mailbox->post(std::move(result));
      --*playing;
    }).detach();
    return;
  }
  services_.post_save([save = services_.run_save, task, mailbox = mailbox_] {
    Message result;
    try {
      result = save(task);
    } catch (const std::exception& error) {
      result = message_after_failed_save(task, error.what());
    } catch (...) {
      result = message_after_failed_save(task, "background task failed");
    }
    mailbox->post(std::move(result));
  });
}

void Runtime::refresh() {
  std::string title = screens_.title(state_);
  if (title != title_) {
    window_->setWindowTitle(QString::fromStdString(title));
    title_ = std::move(title);
  }
  const ThemePalette palette = theme_palette(state_.theme);
  if (applied_theme_ != state_.theme) {
    apply_application_palette(palette);
    set_frame_variant(window_, is_dark(palette));
    applied_theme_ = state_.theme;
  }
  renderer_.render(screens_.view(state_), palette);
}

}  // namespace quorveen::ui

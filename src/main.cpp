#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "app/platform/desktop.h"
#include "app/platform/instance_lock.h"
#include "app/runtime.h"
#include "app/sound_stack.h"
#include "app/startup.h"
#include "app/task_work.h"
#include "app/window_setup.h"
#include "game/environment.h"
#include "screens/view.h"
#include "settings/data_paths.h"
#include "settings/save_executor.h"

namespace {

using namespace quorveen;

// How long closing the window waits for saves already queued, so a score
// completed just before closing still reaches the file.
constexpr std::chrono::milliseconds save_grace{2000};

void tell_user(QWidget* window, const std::string& notice) {
  std::cerr << notice << '\n' << std::flush;
  auto* box =
      new QMessageBox(QMessageBox::Warning, "Quorveen", QString::fromStdString(notice), QMessageBox::Ok, window);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace

int main(int argc, char** argv) {
  platform::connect_report_streams();
  if (const auto problem = display_problem()) {
    std::cerr << "Error: " << *problem << '\n';
    return 1;
  }
  // A second copy on one configuration would save its own scores over this
  // one's: it calls the running copy to the front and leaves before the
  // configuration is read. The lock is held until main returns.
  platform::InstanceLock instance;
  if (const auto paths = build_data_paths(std::cout)) {
    instance = platform::InstanceLock::claim(paths->config_file);
  }
  if (instance.running_elsewhere()) {
    std::cout << (instance.call_running_copy() ? "quorveen is already running; its window was brought to the front."
                                               : "quorveen is already running.")
              << '\n';
    return 0;
  }
  report_toolkit_failures();
  std::jthread font_setup = platform::start_font_setup();

  // The configuration is read while Qt starts up. A long history is read on
  // after the settings, which are all the first frame needs, and joins the
  // state right after that frame. Qt applies the environment's locale when it
  // starts; applying it first means the reading never sees it change under it
  // (the system's error texts in a notice depend on it).
  std::setlocale(LC_ALL, "");
  StagedStartup staged = start_in_stages(system_startup_sources(std::cout), system_environment());

  QApplication app(argc, argv);
  QApplication::setStyle("Fusion");
  if (font_setup.joinable()) {
    font_setup.join();
  }
  apply_application_font();

  // The application's icon goes to its taskbar button and every window it
  // opens, message boxes included; the window gets it as its own too.
  const QIcon icon = embedded_window_icon();
  QApplication::setWindowIcon(icon);
  QWidget window;
  window.resize(500, 600);
  window.setWindowIcon(icon);
  come_forward_when_called(&window, instance);

  Startup startup = staged.first.get();
  SaveExecutor saves;
  const auto sound = SoundStack::program_stack();
  const auto saves_allowed = std::make_shared<std::atomic<bool>>(startup.saves_allowed);
  Runtime runtime(
      &window, std::move(startup.state), [](const AppState& state) { return view(state); },
      program_services(saves, {.sound = sound, .saves_allowed = saves_allowed}));
  runtime.start();
  // The sound layer and its libraries are not needed before the first cue:
  // they load while the player looks at the first frame.
  after_first_frame(&window, [&staged, sound] {
    // Once the display has the frame, the history and the sound layer are read.
    QGuiApplication::sync();
    staged.read_rest();
    sound->start_loading();
  });

  // A long history joins the state by message once it is read; until then
  // update holds back the save of a completed game, which would drop it.
  const auto take_history = [&] {
    if (!staged.rest.valid()) {
      return;  // taken already
    }
    auto whole = staged.rest.get();
    if (!whole) {
      return;
    }
    saves_allowed->store(whole->saves_allowed);
    runtime.dispatch(ConfigLoaded{std::move(whole->state.config)});
    for (const auto& notice : whole->notices) {
      tell_user(&window, notice);
    }
  };
  std::thread history_watch;
  if (staged.rest.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    history_watch = std::thread([&] {
      staged.rest.wait();
      runtime.run_on_gui_thread(take_history);
    });
  } else {
    take_history();
  }
  window.show();
  for (const auto& notice : startup.notices) {
    tell_user(&window, notice);
  }

  const int status = QApplication::exec();
  // Closed before the history arrived: a game completed meanwhile is saved now.
  staged.read_rest();
  if (history_watch.joinable()) {
    history_watch.join();
  }
  take_history();
  runtime.settle();
  const bool saved = runtime.finish(save_grace);
  if (!saved || runtime.playing_cues() > 0) {
    // A save past its grace or a cue still playing must not hold the process:
    // leave without waiting for their threads. No exit handlers of ours need
    // running, and Windows' C runtime has no quick_exit.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

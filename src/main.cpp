#include <QApplication>
#include <QWidget>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "app/notice_box.h"
#include "app/platform/desktop.h"
#include "app/platform/instance_lock.h"
#include "app/runtime.h"
#include "app/sound_stack.h"
#include "app/startup.h"
#include "app/task_work.h"
#include "app/window_setup.h"
#include "common/platform/platform.h"
#include "game/environment.h"
#include "screens/view.h"
#include "settings/data_paths.h"
#include "settings/save_executor.h"

namespace {

using namespace quorveen;

// How long closing the window waits for saves already queued, so a score
// completed just before closing still reaches the file.
constexpr std::chrono::milliseconds save_grace{2000};
// A last try at scores whose save failed: longer than a save spends retrying a
// file that another program holds for a moment, so it ends with an outcome
// (in the file, or one line on standard error) before the process does.
constexpr std::chrono::milliseconds last_save_grace{3000};

// For a start that cannot go on: the box alone, no window, and a status that
// says it did not start.
int tell_user_and_leave(int argc, char** argv, const std::string& notice) {
  report_toolkit_failures();
  std::jthread font_setup = platform::start_font_setup();
  QApplication app(argc, argv);
  QApplication::setStyle("Fusion");
  if (font_setup.joinable()) {
    font_setup.join();
  }
  apply_application_font();
  QApplication::setWindowIcon(embedded_window_icon());
  tell_user(nullptr, notice);
  QApplication::exec();
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  platform::connect_report_streams();
  platform::limit_allocator_heaps();
  if (const auto problem = platform::display_problem()) {
    std::cerr << "Error: " << *problem << '\n';
    return 1;
  }
  // A second copy on one configuration would save its own scores over this
  // one's: it calls the running copy to the front and leaves before the
  // configuration is read. The lock is held until main returns.
  platform::InstanceLock instance;
  std::string config_text;
  if (const auto paths = build_data_paths(std::cout)) {
    config_text = platform::path_text(paths->config_file);
    instance = platform::InstanceLock::claim(paths->config_file);
    if (instance.running_elsewhere()) {
      if (instance.call_running_copy()) {
        std::cout << "quorveen is already running; its window was brought to the front.\n";
        return 0;
      }
      // No answer: the copy may have ended meanwhile (it could not open its
      // window, say), and this start is then the only one.
      instance = platform::InstanceLock::claim(paths->config_file);
    }
  }
  if (instance.running_elsewhere()) {
    return tell_user_and_leave(argc, argv,
                               "❌ Quorveen 已在运行并使用配置文件 " + config_text +
                                   "，但它没有响应，无法把它的窗口调到前面。请切换到它的窗口，或结束它后再启动。");
  }
  report_toolkit_failures();
  std::jthread font_setup = platform::start_font_setup();

  // The configuration is read while Qt starts up. Qt applies the
  // environment's locale when it starts; applying it first means the reading
  // never sees it change under it (the system's error texts in a notice
  // depend on it).
  std::setlocale(LC_ALL, "");
  std::future<Startup> reading = start_in_background(system_startup_sources(std::cout), system_environment());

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

  Startup startup = reading.get();
  if (!instance.unsure().empty()) {
    // Without a lock a second copy could start beside this one, and two copies
    // must never both save to one file.
    startup.saves_allowed = false;
    startup.notices.push_back("❌ 无法确认只有一个 Quorveen 在使用配置文件 " + config_text + "（无法创建或锁定 " +
                              instance.unsure() + "）。本次运行不保存成绩和设置，以免两个程序互相覆盖。");
  }
  SaveExecutor saves;
  const auto sound = SoundStack::program_stack();
  Runtime runtime(
      &window, std::move(startup.state), [](const AppState& state) { return view(state); },
      program_services(saves, {.sound = sound, .saves_allowed = startup.saves_allowed}));
  runtime.start();
  // The sound layer and its libraries are not needed before the first cue:
  // they load while the player looks at the first frame.
  after_first_frame(&window, [sound, &runtime] {
    // Once the display has the frame, the sound layer is read, and the
    // conflict copies beside the configuration.
    QGuiApplication::sync();
    sound->start_loading();
    runtime.start_background_work();
  });
  window.show();
  for (const auto& notice : startup.notices) {
    tell_user(&window, notice);
  }

  const int status = QApplication::exec();
  const bool saved = runtime.shut_down(save_grace, last_save_grace);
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

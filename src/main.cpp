#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "app/platform/desktop.h"
#include "app/runtime.h"
#include "app/sound_stack.h"
#include "app/startup.h"
#include "app/task_work.h"
#include "app/window_setup.h"
#include "game/environment.h"
#include "screens/view.h"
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
  report_toolkit_failures();

  QApplication app(argc, argv);
  QApplication::setStyle("Fusion");
  apply_application_font();

  Startup startup = initial_state(system_startup_sources(std::cout), system_environment());

  // The application's icon goes to its taskbar button and every window it
  // opens, message boxes included; the window gets it as its own too.
  const QIcon icon = embedded_window_icon();
  QApplication::setWindowIcon(icon);
  QWidget window;
  window.resize(500, 600);
  window.setWindowIcon(icon);

  SaveExecutor saves;
  const auto sound = SoundStack::program_stack();
  Runtime runtime(
      &window, std::move(startup.state), [](const AppState& state) { return view(state); },
      program_services(saves, {.sound = sound, .saves_allowed = startup.saves_allowed}));
  runtime.start();
  // The sound layer and its libraries are not needed before the first cue:
  // they load while the player looks at the first frame.
  after_first_frame(&window, [sound] { sound->start_loading(); });
  window.show();
  for (const auto& notice : startup.notices) {
    tell_user(&window, notice);
  }

  const int status = QApplication::exec();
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

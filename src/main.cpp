#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "app/startup.h"
#include "app/window_setup.h"
#include "game/environment.h"
#include "screens/view.h"
#include "settings/save_executor.h"
#include "settings/save_tasks.h"
#include "sound/play_cue.h"
#include "ui/runtime.h"

namespace {

using namespace quorveen;

// How long closing the window waits for saves already queued, so a score
// completed just before closing still reaches the file.
constexpr std::chrono::milliseconds save_grace{2000};

// When this run must not write the file, a save ends at once with its message.
Message skipped_save(const Task& task) {
  if (std::holds_alternative<SaveTheme>(task)) {
    return ThemeSaved{"保存失败: 本次运行不保存设置"};
  }
  if (std::holds_alternative<SaveGridSize>(task)) {
    return GridSizeSaved{};
  }
  return ScoresSaved{};
}

void tell_user(QWidget* window, const std::string& notice) {
  std::cerr << notice << '\n' << std::flush;
  auto* box = new QMessageBox(QMessageBox::Warning, "Quorveen", QString::fromStdString(notice), QMessageBox::Ok,
                              window);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto problem = display_problem()) {
    std::cerr << "Error: " << *problem << '\n';
    return 1;
  }
  report_toolkit_failures();

  QApplication app(argc, argv);
  QApplication::setStyle("Fusion");
  apply_application_font();

  Startup startup = initial_state(system_startup_sources(std::cout), system_environment());

  QWidget window;
  window.resize(500, 600);
  window.setWindowIcon(embedded_window_icon());

  SaveExecutor saves;
  ui::TaskServices services{
      .post_save = [&saves](std::function<void()> job) { saves.post(std::move(job)); },
      .wait_saves = [&saves](std::chrono::milliseconds limit) { return saves.wait_idle(limit); },
      .run_save = startup.saves_allowed ? std::function<Message(const Task&)>(
                                              [](const Task& task) { return run_save_task(task); })
                                        : std::function<Message(const Task&)>(skipped_save),
      .play_cue = [](const std::filesystem::path& file) -> Message { return play_cue(file); },
  };
  ui::Screens screens{
      .view = [](const AppState& state) { return view(state); },
      .title = window_title,
  };

  ui::Runtime runtime(&window, std::move(startup.state), std::move(screens), std::move(services));
  runtime.start();
  window.show();
  for (const auto& notice : startup.notices) {
    tell_user(&window, notice);
  }

  const int status = QApplication::exec();
  const bool saved = runtime.finish(save_grace);
  if (!saved || runtime.playing_cues() > 0) {
    // A save past its grace or a cue still playing must not hold the process:
    // leave without waiting for their threads.
    std::cout.flush();
    std::cerr.flush();
    std::quick_exit(status);
  }
  return status;
}

#include "app/startup.h"

#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "app/platform/desktop.h"
#include "common/version.h"
#include "settings/config_format.h"
#include "settings/config_store.h"

namespace quorveen {
namespace {

std::string local_stamp(WallTime now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return {text, length};
}

// Moves without ever replacing: a hard link fails when the name is taken. On
// file systems without hard links, fall back to a rename after a check.
std::error_code move_if_free(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::create_hard_link(from, to, error);
  if (!error) {
    std::filesystem::remove(from, error);
    return error;
  }
  if (error == std::errc::file_exists || std::filesystem::exists(to)) {
    return std::make_error_code(std::errc::file_exists);
  }
  std::filesystem::rename(from, to, error);
  return error;
}

std::string path_text(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return {text.begin(), text.end()};
}

}  // namespace

StartupSources system_startup_sources(std::ostream& report) {
  return {
      .data_paths = [&report] { return build_data_paths(report); },
      .load = [](const std::filesystem::path& file,
                 const std::filesystem::path& sound_dir) { return load_config(file, sound_dir); },
      .now = [] { return std::chrono::system_clock::now(); },
      .settings_ahead = [](const std::filesystem::path& file) { return load_settings_ahead(file); },
  };
}

std::expected<std::filesystem::path, Error> keep_aside(const std::filesystem::path& file, WallTime now) {
  const std::string base = path_text(file.filename()) + ".broken-" + local_stamp(now);
  std::error_code error;
  for (int n = 1; n <= 1000; ++n) {
    const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    const auto target = file.parent_path() / std::filesystem::path(std::u8string(name.begin(), name.end()));
    error = move_if_free(file, target);
    if (!error) {
      return target;
    }
    if (error != std::errc::file_exists) {
      break;
    }
  }
  return std::unexpected(Error{error.message()});
}

namespace {

Startup startup_from(const std::expected<DataPaths, Error>& paths, const StartupSources& sources, Environment env) {
  std::vector<std::string> notices;
  bool saves_allowed = true;

  if (!paths) {
    // Without the paths the file was never read, so a save would write
    // defaults over whatever scores it holds.
    notices.push_back("❌ 无法准备数据目录：" + paths.error().message +
                      "。本次使用默认设置运行，成绩和设置都不会保存。");
    return {make_initial_state(std::string(version_text), default_config("sound/"), std::move(env)), std::move(notices),
            false};
  }

  auto config = sources.load(paths->config_file, paths->sound_dir);
  if (!config) {
    const std::string reason = config.error().message;
    const std::string file = path_text(paths->config_file);
    if (auto kept = keep_aside(paths->config_file, sources.now())) {
      notices.push_back("❌ 配置文件 " + file + " 无法读取（" + reason + "），已原样保留为 " + path_text(*kept) +
                        "。本次使用默认设置运行。");
    } else {
      notices.push_back("❌ 配置文件 " + file + " 无法读取（" + reason + "），也无法另存（" + kept.error().message +
                        "）。本次使用默认设置运行，成绩和设置都不会保存，以免覆盖该文件。");
      saves_allowed = false;
    }
    config = default_config(paths->sound_dir);
  }
  return {make_initial_state(paths->version, std::move(*config), std::move(env)), std::move(notices), saves_allowed};
}

// Publishes each step as soon as it is known; a failure goes to the step still waiting.
void run_stages(const StartupSources& sources, const Environment& env, std::promise<Startup>& first,
                std::promise<std::optional<Startup>>& rest, const std::shared_future<void>& go) {
  bool first_given = false;
  try {
    const auto paths = sources.data_paths();
    std::optional<UserConfig> settings;
    if (paths && sources.settings_ahead) {
      settings = sources.settings_ahead(paths->config_file);
    }
    if (settings) {
      AppState state = make_initial_state(paths->version, std::move(*settings), env);
      state.history_pending = true;
      first.set_value(Startup{std::move(state)});
      first_given = true;
      go.wait();
      // The first frame is out; reading the history must not slow what follows
      // it onto the screen (the display server's work, the player's first moves).
      platform::yield_to_the_desktop();
      rest.set_value(startup_from(paths, sources, env));
    } else {
      first.set_value(startup_from(paths, sources, env));
      first_given = true;
      rest.set_value(std::nullopt);
    }
  } catch (...) {
    if (first_given) {
      rest.set_exception(std::current_exception());
    } else {
      first.set_exception(std::current_exception());
    }
  }
}

}  // namespace

Startup initial_state(const StartupSources& sources, Environment env) {
  return startup_from(sources.data_paths(), sources, std::move(env));
}

StagedStartup start_in_stages(StartupSources sources, Environment env) {
  struct Go {
    std::promise<void> promise;
    std::once_flag given;
  };
  auto first = std::make_shared<std::promise<Startup>>();
  auto rest = std::make_shared<std::promise<std::optional<Startup>>>();
  auto go = std::make_shared<Go>();
  StagedStartup staged{.first = first->get_future(),
                       .rest = rest->get_future(),
                       .read_rest = [go] { std::call_once(go->given, [&] { go->promise.set_value(); }); },
                       .worker = {},
                       .release_at_end = {}};
  staged.release_at_end = std::shared_ptr<void>(nullptr, [read_rest = staged.read_rest](void*) { read_rest(); });
  auto work = [sources = std::move(sources), env = std::move(env), first, rest, go = go->promise.get_future().share()] {
    run_stages(sources, env, *first, *rest, go);
  };
  try {
    staged.worker = std::async(std::launch::async, work);
  } catch (const std::system_error&) {
    staged.read_rest();
    work();
  }
  return staged;
}

}  // namespace quorveen

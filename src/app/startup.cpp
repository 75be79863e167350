#include "app/startup.h"

#include <future>
#include <system_error>
#include <utility>

#include "common/platform/platform.h"
#include "common/version.h"
#include "settings/config_aside.h"
#include "settings/config_format.h"
#include "settings/config_store.h"
#include "settings/platform/platform.h"

namespace quorveen {
StartupSources system_startup_sources(std::ostream& report) {
  return {
      .data_paths = [&report] { return build_data_paths(report); },
      .load = [](const std::filesystem::path& file,
                 const std::filesystem::path& sound_dir) { return load_sealed_config(file, sound_dir); },
      .now = [] { return std::chrono::system_clock::now(); },
  };
}

Startup initial_state(const StartupSources& sources, Environment env) {
  const auto paths = sources.data_paths();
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

  auto loaded = sources.load(paths->config_file, paths->sound_dir);
  if (!loaded) {
    const std::string reason = loaded.error().message;
    const std::string file = platform::path_text(paths->config_file);
    if (loaded.error().kind == LoadError::Kind::Unreadable) {
      // Not read is not broken: the file may hold every score, and it may
      // read well at the next start (another program held it, a permission
      // was wrong). It stays where and as it is, and nothing is written over it.
      notices.push_back("❌ 配置文件 " + file + " 无法读取（" + reason +
                        "），已原样留在原处。本次使用默认设置运行，成绩和设置都不会保存，以免覆盖该文件。"
                        "请关闭占用它的程序或检查它的权限，然后重新启动。");
      saves_allowed = false;
    } else if (auto kept = keep_aside(paths->config_file, sources.now())) {
      notices.push_back("❌ 配置文件 " + file + " 无法读取（" + reason + "），已原样保留为 " +
                        platform::path_text(*kept) + "。本次使用默认设置运行。");
    } else {
      notices.push_back("❌ 配置文件 " + file + " 无法读取（" + reason + "），也无法另存（" + kept.error().message +
                        "）。本次使用默认设置运行，成绩和设置都不会保存，以免覆盖该文件。");
      saves_allowed = false;
    }
    loaded = SealedConfig{default_config(paths->sound_dir), std::nullopt};
  }
  AppState state = make_initial_state(paths->version, std::move(loaded->config), std::move(env));
  // What a save finds in the file is measured against the text read here.
  state.file_seal = loaded->seal;
  return {std::move(state), std::move(notices), saves_allowed};
}

std::future<Startup> start_in_background(StartupSources sources, Environment env) {
  auto work = [sources = std::move(sources), env = std::move(env)] { return initial_state(sources, env); };
  try {
    return std::async(std::launch::async, work);
  } catch (const std::system_error&) {
    std::promise<Startup> done;
    done.set_value(work());
    return done.get_future();
  }
}

}  // namespace quorveen

#include "settings/config_store.h"

#include <exception>
#include <string>

#include "settings/config_format.h"
#include "settings/platform/platform.h"
#include "settings/utf8.h"

namespace quorveen {

namespace {

Error save_failure(std::string_view reason) { return Error{"配置保存失败：" + std::string(reason)}; }

}  // namespace

std::expected<UserConfig, Error> load_config(const std::filesystem::path& config_file,
                                             const std::filesystem::path& sound_dir) {
  if (!platform::is_regular_file(config_file)) {
    return default_config(sound_dir);
  }
  const auto bytes = platform::read_file(config_file);
  if (!bytes) {
    return std::unexpected(bytes.error());
  }
  if (!is_valid_utf8(*bytes)) {
    return std::unexpected(Error{"stream did not contain valid UTF-8"});
  }
  return read_config_text(*bytes);
}

std::expected<void, Error> save_config(const UserConfig& config,
                                       const std::filesystem::path& config_file) {
  const auto text = write_config_text(config);
  if (!text) {
    return std::unexpected(text.error());
  }
  try {
    if (auto written = platform::replace_file(config_file, *text); !written) {
      return std::unexpected(save_failure(written.error().message));
    }
  } catch (...) {
    // The write stopped before reaching an outcome (out of memory, say); the
    // file is still whole, since only the temporary copy was being written.
    return std::unexpected(save_failure("background task failed"));
  }
  return {};
}

}  // namespace quorveen

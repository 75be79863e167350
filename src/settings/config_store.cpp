#include "settings/config_store.h"

#include <chrono>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "common/utf8.h"
#include "settings/config_format.h"
#include "settings/config_snapshot.h"
#include "settings/leftovers.h"
#include "settings/platform/platform.h"

namespace quorveen {

namespace {

namespace fs = std::filesystem;

Error save_failure(std::string_view reason) { return Error{"配置保存失败：" + std::string(reason)}; }

}  // namespace

std::expected<UserConfig, LoadError> load_config(const std::filesystem::path& config_file,
                                                 const std::filesystem::path& sound_dir) {
  const auto unreadable = [](const Error& error) {
    return std::unexpected(LoadError{LoadError::Kind::Unreadable, error.message});
  };
  const auto found = platform::look_at(config_file);
  if (!found) {
    return unreadable(found.error());
  }
  if (*found == platform::Found::Nothing || *found == platform::Found::Directory) {
    return default_config(sound_dir);
  }
  // A FIFO or a device cannot be read as a file, and a save would replace it
  // or what a link there leads to: it is left alone as an unreadable file is.
  if (*found != platform::Found::RegularFile) {
    return unreadable(platform::not_a_regular_file(*found));
  }
  const auto snapshot = config_snapshot_file();
  if (snapshot) {
    auto known = load_config_snapshot(*snapshot, config_file);
    if (!known) {
      return unreadable(known.error());
    }
    if (*known) {
      return std::move(**known);
    }
  }
  const auto bytes = platform::read_file(config_file);
  if (!bytes) {
    return unreadable(bytes.error());
  }
  if (!is_valid_utf8(*bytes)) {
    return std::unexpected(LoadError{LoadError::Kind::Malformed, "stream did not contain valid UTF-8"});
  }
  auto config = read_config_text(*bytes);
  if (!config) {
    return std::unexpected(LoadError{LoadError::Kind::Malformed, std::move(config.error().message)});
  }
  if (snapshot) {
    store_config_snapshot(*snapshot, *config, *bytes);
  }
  return std::move(*config);
}

std::expected<void, Error> save_config(const UserConfig& config, const std::filesystem::path& config_file) {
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
  remove_stale_temporaries(config_file);
  // What the next start parses is exactly what was just written, which reads
  // back as `config`: the snapshot spares it that parse.
  if (const auto snapshot = config_snapshot_file()) {
    store_config_snapshot(*snapshot, config, *text);
  }
  return {};
}

}  // namespace quorveen

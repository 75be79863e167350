/*
 * Loads and saves the configuration file, keeping its snapshot in step so that the parse can often
 * be skipped. A load looks at what stands at the path, tries the snapshot, and only on a miss
 * reads and parses the text and stores a new snapshot. A save turns the configuration into text,
 * replaces the file, then stores a snapshot for that same text. Both hand back a seal of the exact
 * bytes involved, and the plain load_config and save_config are the sealed forms with that seal
 * dropped.
 */
#include "settings/config_store.h"

#include <chrono>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "common/utf8.h"
#include "game/task_outcome.h"
#include "settings/config_format.h"
#include "settings/config_snapshot.h"
#include "settings/leftovers.h"
#include "settings/platform/platform.h"

namespace quorveen {

namespace {

namespace fs = std::filesystem;

// Shared by the file itself and its copies, so both call the same bytes Malformed. The UTF-8 check
// comes first, so read_config_text is given valid UTF-8 only.
std::expected<UserConfig, LoadError> parse_bytes(const std::string& bytes) {
  if (!is_valid_utf8(bytes)) {
    return std::unexpected(LoadError{LoadError::Kind::Malformed, "stream did not contain valid UTF-8"});
  }
  auto config = read_config_text(bytes);
  if (!config) {
    return std::unexpected(LoadError{LoadError::Kind::Malformed, std::move(config.error().message)});
  }
  return std::move(*config);
}

}  // namespace

std::expected<UserConfig, LoadError> load_config(const std::filesystem::path& config_file,
                                                 const std::filesystem::path& sound_dir) {
  auto loaded = load_sealed_config(config_file, sound_dir);
  if (!loaded) {
    return std::unexpected(std::move(loaded.error()));
  }
  return std::move(loaded->config);
}

std::expected<std::optional<FileSeal>, Error> seal_config_file(const std::filesystem::path& config_file) {
  const auto found = platform::look_at(config_file);
  if (!found) {
    return std::unexpected(found.error());
  }
  if (*found != platform::Found::RegularFile) {
    return std::nullopt;
  }
  return seal_of_file(config_file);
}

std::expected<UserConfig, LoadError> read_config_copy(const std::filesystem::path& copy) {
  const auto bytes = platform::read_file(copy);
  if (!bytes) {
    return std::unexpected(LoadError{LoadError::Kind::Unreadable, bytes.error().message});
  }
  return parse_bytes(*bytes);
}

std::expected<SealedConfig, LoadError> load_sealed_config(const std::filesystem::path& config_file,
                                                          const std::filesystem::path& sound_dir) {
  const auto unreadable = [](const Error& error) {
    return std::unexpected(LoadError{LoadError::Kind::Unreadable, error.message});
  };
  const auto found = platform::look_at(config_file);
  if (!found) {
    return unreadable(found.error());
  }
  if (*found == platform::Found::Nothing || *found == platform::Found::Directory) {
    return SealedConfig{default_config(sound_dir), std::nullopt};
  }
  // A FIFO or a device cannot be read as a file, and a save would replace it
  // or what a link there leads to: it is left alone as an unreadable file is.
  if (*found != platform::Found::RegularFile) {
    return unreadable(platform::not_a_regular_file(*found));
  }
  // Without a cache folder this stays empty, and the load neither looks for a snapshot nor stores
  // one.
  const auto snapshot = config_snapshot_file();
  if (snapshot) {
    TextSeal seal;
    // There are three outcomes: an error means that the configuration file itself could not be
    // read, an empty value is a miss that goes on to the parse, and a configuration is returned
    // with the seal it was checked against.
    auto known = load_config_snapshot(*snapshot, config_file, &seal);
    if (!known) {
      return unreadable(known.error());
    }
    if (*known) {
      return SealedConfig{std::move(**known), seal};
    }
  }
  const auto bytes = platform::read_file(config_file);
  if (!bytes) {
    return unreadable(bytes.error());
  }
  // A text that fails to parse returns before the store below, so a snapshot is made only of text
  // that read as a configuration.
  auto config = parse_bytes(*bytes);
  if (!config) {
    return std::unexpected(std::move(config.error()));
  }
  if (snapshot) {
    store_config_snapshot(*snapshot, *config, *bytes);
  }
  // Sealed from the bytes just parsed, not with the seal from the snapshot check: that came from
  // an earlier read, and the file may have changed in between.
  return SealedConfig{std::move(*config), seal_of(*bytes)};
}

std::expected<void, Error> save_config(const UserConfig& config, const std::filesystem::path& config_file) {
  const auto written = save_sealed_config(config, config_file);
  if (!written) {
    return std::unexpected(written.error());
  }
  return {};
}

std::expected<FileSeal, Error> save_sealed_config(const UserConfig& config, const std::filesystem::path& config_file) {
  const auto text = write_config_text(config);
  if (!text) {
    return std::unexpected(text.error());
  }
  return save_config_text(config, *text, config_file);
}

// `text` must really be what `config` is written as. The snapshot stored below ties the two
// together, so with a mismatch the next load would return `config` without ever parsing the text
// in the file.
std::expected<FileSeal, Error> save_config_text(const UserConfig& config, std::string_view text,
                                                const std::filesystem::path& config_file) {
  // A write that throws (out of memory, say) leaves the file whole, since
  // only the temporary copy was being written; the task's net reports it.
  if (auto written = platform::replace_file(config_file, text); !written) {
    return std::unexpected(save_failure(written.error().message));
  }
  remove_stale_temporaries(config_file);
  // What the next start parses is exactly what was just written, which reads
  // back as `config`: the snapshot spares it that parse.
  const TextSeal seal = seal_of(text);
  // Comes after the file is in place and cannot turn the save into a failure:
  // store_config_snapshot reports nothing, and a snapshot left from the old text no longer matches
  // the seal.
  if (const auto snapshot = config_snapshot_file()) {
    store_config_snapshot(*snapshot, config, seal);
  }
  return seal;
}

}  // namespace quorveen

#pragma once

#include <expected>
#include <string_view>

#include "settings/config_format.h"

namespace quorveen::config_reader {

// The text parsed as one TOML document. read_config_text reads a long
// history faster, in parts, and must always give what this gives: the same
// record, or the same error with its position in the whole file.
std::expected<UserConfig, Error> read_as_one_document(std::string_view text);

}  // namespace quorveen::config_reader

#pragma once

#include <expected>
#include <filesystem>
#include <iostream>
#include <string>

#include "common/error.h"

namespace quorveen {

// Where the program keeps its files. Built afresh at every use; nothing is cached.
struct DataPaths {
  std::string product_id;
  std::string version;
  // Both end in the platform's separator, so a file name joins directly.
  std::filesystem::path image_dir;
  std::filesystem::path sound_dir;
  std::filesystem::path config_dir;
  std::filesystem::path config_file;

  friend bool operator==(const DataPaths&, const DataPaths&) = default;
};

// Creates whichever of the configuration, image and sound directories is
// missing and writes one line to `report` for each one it created. The
// configuration file itself is not looked at.
std::expected<DataPaths, Error> build_data_paths(std::ostream& report = std::cout);

}  // namespace quorveen

#include "settings/leftovers.h"

#include <chrono>
#include <system_error>

namespace quorveen {

namespace {

namespace fs = std::filesystem;

// Taken while the program starts, before any save can run.
const fs::file_time_type process_start = fs::file_time_type::clock::now();

// File times are coarser than the clock: whole seconds where the C runtime
// reads them on Windows, two seconds on FAT. A copy is only known to be older
// than the process when it is older by more than that.
constexpr std::chrono::seconds file_time_step{2};

}  // namespace

void remove_stale_temporaries(const fs::path& given) noexcept {
  try {
    std::error_code error;
    fs::path file = fs::canonical(given, error);
    if (error) {
      file = given;
    }
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const auto prefix = fs::path(".").native() + file.filename().native() + fs::path(".tmp-").native();
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
      std::error_code ignored;
      if (!entry->path().filename().native().starts_with(prefix) ||
          !fs::is_regular_file(entry->symlink_status(ignored))) {
        continue;
      }
      const auto written = fs::last_write_time(entry->path(), ignored);
      if (!ignored && written < process_start - file_time_step) {
        fs::remove(entry->path(), ignored);
      }
    }
  } catch (...) {
  }
}

}  // namespace quorveen

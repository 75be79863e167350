#pragma once

#include <filesystem>

namespace quorveen {

// A save that stops between writing its temporary copy and renaming it (a
// crash, a kill) leaves ".<name>.tmp-*" beside the file it was saving. Removes
// those older than this process: a newer one may be another instance's save
// still in flight, and stays. Looks beside a link's target, where saving
// through a link writes. Best effort: it never fails.
void remove_stale_temporaries(const std::filesystem::path& file) noexcept;

}  // namespace quorveen

#pragma once

// Windows only: the step of replace_file that puts the new content in the
// old file's place. ReplaceFileW's rarer failures cannot be brought about on
// purpose, so the tests of what follows them put a step of their own here.
namespace quorveen::platform {

// ReplaceFileW's three names; returns 0 on success, otherwise the system's error number.
using ReplaceStep = unsigned long (*)(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup);

// `step` takes the place of ReplaceFileW until it is called again with nullptr.
void set_replace_step_for_tests(ReplaceStep step);

}  // namespace quorveen::platform

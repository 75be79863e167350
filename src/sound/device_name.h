#pragma once

#include <string_view>

namespace quorveen {

// Whether Windows would take a path for a device rather than a file: its last
// part a reserved name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, the two with a
// superscript 1, 2 or 3, CONIN$, CONOUT$), in any case, with or without an
// extension, trailing blanks or a colon; or a path in the device namespace
// (\\.\ or \\?\ with neither a drive nor a share after it). Reading a device
// may never end or block for ever. Text only: "/" counts as "\".
bool names_a_device(std::wstring_view path);

}  // namespace quorveen

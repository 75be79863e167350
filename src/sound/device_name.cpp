/*
 * Judges a path by its text in two independent tests: whether its prefix leads into the device
 * namespace, and whether its last component, cut down to an upper-case base name, is reserved.
 * Either one is enough.
 */
#include "sound/device_name.h"

#include <algorithm>
#include <array>
#include <string>

namespace quorveen {
namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Folds ASCII letters only, whatever the locale; the names compared here hold no other letters.
wchar_t upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool is_drive_start(std::wstring_view text) {
  return text.size() >= 2 && upper(text[0]) >= L'A' && upper(text[0]) <= L'Z' && text[1] == L':';
}

// \\.\ and \??\ lead to the object namespace; \\?\ does too unless a drive
// path or a share follows it.
bool in_device_namespace(std::wstring_view path) {
  if (path.size() < 4 || !is_separator(path[0]) || !is_separator(path[3])) return false;
  if (path[1] == L'?' && path[2] == L'?') return true;
  if (!is_separator(path[1])) return false;
  if (path[2] == L'.') return true;
  if (path[2] != L'?') return false;
  const std::wstring_view rest = path.substr(4);
  if (is_drive_start(rest)) return false;
  // A share is written \\?\UNC\server\share, so the separator after UNC is required too.
  return !(rest.size() >= 4 && upper(rest[0]) == L'U' && upper(rest[1]) == L'N' && upper(rest[2]) == L'C' &&
           is_separator(rest[3]));
}

// The name part of the last component: what comes before its first "." or
// ":", without the blanks after it.
std::wstring base_name(std::wstring_view path) {
  const auto last = std::find_if(path.rbegin(), path.rend(), is_separator);
  // The distance counts the characters up to and including the last separator, or 0 without one:
  // C:\a\nul.txt gives 5, leaving nul.txt, which ends up as NUL.
  std::wstring_view name = path.substr(static_cast<std::size_t>(path.rend() - last));
  // In C:nul the drive must go first, or the cut at the colon would leave only C.
  if (last == path.rend() && is_drive_start(name)) name.remove_prefix(2);
  // A missing character gives npos, the largest value, so min takes whichever comes first and
  // substr stops at the end.
  name = name.substr(0, std::min(name.find(L'.'), name.find(L':')));
  while (!name.empty() && name.back() == L' ') name.remove_suffix(1);
  std::wstring text(name);
  std::ranges::transform(text, text.begin(), upper);
  return text;
}

bool is_reserved(const std::wstring& name) {
  static constexpr std::array<std::wstring_view, 6> whole{L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  if (std::ranges::find(whole, name) != whole.end()) return true;
  // Exactly one character may follow the prefix, so COM and COM10 are ordinary names.
  if (name.size() != 4 || !(name.starts_with(L"COM") || name.starts_with(L"LPT"))) return false;
  const wchar_t number = name[3];
  return (number >= L'0' && number <= L'9') || number == L'\u00b9' || number == L'\u00b2' || number == L'\u00b3';
}

}  // namespace

bool names_a_device(std::wstring_view path) { return in_device_namespace(path) || is_reserved(base_name(path)); }

}  // namespace quorveen

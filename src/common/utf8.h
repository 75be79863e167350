#pragma once

#include <string>
#include <string_view>

namespace quorveen {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 for a message: each byte that starts no valid sequence
// becomes U+FFFD, so the text stays readable and whole.
std::string readable_utf8(std::string_view bytes);

}  // namespace quorveen

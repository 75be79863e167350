#pragma once

#include <string>

namespace quorveen {

// A failure as a value. Each layer that passes one on puts its own prefix in
// front of the message, so the text a user finally sees tells the whole story.
struct Error {
  std::string message;

  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace quorveen

#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace quorveen::test {

// A cue's diagnostics, one entry per line written, to count and read them.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace quorveen::test

// Writes a configuration file holding a long history, as the game would have
// saved it, for the start-up benchmark.
// Usage: write_history <scores> <file> [<sound dir>]
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "long_history.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: write_history <scores> <file> [<sound dir>]\n";
    return 2;
  }
  const auto config = argc > 3 ? quorveen::bench::long_history(std::atoll(argv[1]), std::string(argv[3]) + "/")
                               : quorveen::bench::long_history(std::atoll(argv[1]));
  const auto text = quorveen::write_config_text(config);
  if (!text) {
    std::cerr << text.error().message << '\n';
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out << *text;
  return out ? 0 : 1;
}

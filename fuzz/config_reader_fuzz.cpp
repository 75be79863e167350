// Any bytes as the configuration file. Reading never crashes, a refusal
// always says why, and reading a long history in parts gives what reading
// the whole document gives, record or error alike. Text the program would
// load (valid UTF-8, which load_config checks first) that reads as a record
// must survive the next save: it writes, the written text reads back as the
// same record, and writing that record again gives the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/utf8.h"
#include "settings/config_format.h"
#include "settings/config_reader.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s:\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto config = quorveen::read_config_text(text);
  const auto whole = quorveen::config_reader::read_as_one_document(text);
  if (config.has_value() != whole.has_value() || (config && *config != *whole) ||
      (!config && config.error().message != whole.error().message)) {
    fail("reading in parts and reading the whole document disagree", text);
  }
  if (!config) {
    if (config.error().message.empty()) {
      fail("a refusal without a message", text);
    }
    return 0;
  }
  if (!quorveen::is_valid_utf8(text)) {
    return 0;
  }
  const auto written = quorveen::write_config_text(*config);
  if (!written) {
    fail("a record that was read cannot be written", written.error().message);
  }
  const auto again = quorveen::read_config_text(*written);
  if (!again) {
    fail("the written text does not read back", again.error().message + "\n" + *written);
  }
  if (*again != *config) {
    fail("the written text reads back as another record", *written);
  }
  const auto rewritten = quorveen::write_config_text(*again);
  if (!rewritten || *rewritten != *written) {
    fail("writing the same record twice gives different text", *written);
  }
  return 0;
}

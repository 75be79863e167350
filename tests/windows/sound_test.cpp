// The audio output through the Windows calls: the cap on streams open at once.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "sound/output_stream.h"

namespace quorveen {
namespace {

// SDL has one place in its device table more than the cap; the stream beyond
// the cap is refused before SDL is asked, and a closed one frees its place.
// SDL's disk driver, writing to NUL, needs no sound server and, unlike its
// dummy one, opens more than one device.
TEST(WindowsOutputStream, StreamsBeyondTheCapAreRefusedUntilOneCloses) {
  ASSERT_EQ(_putenv_s("SDL_AUDIODRIVER", "disk"), 0);
  ASSERT_EQ(_putenv_s("SDL_DISKAUDIOFILE", "NUL"), 0);
  std::vector<OutputStream> open;
  for (int i = 0; i < OutputStream::max_open_streams; ++i) {
    auto stream = OutputStream::open_default();
    ASSERT_TRUE(stream.has_value()) << i << ": " << stream.error().message;
    open.push_back(std::move(*stream));
  }
  const auto beyond = OutputStream::open_default();
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().message, "open default audio stream: too many streams open at once");

  open.pop_back();
  auto again = OutputStream::open_default();
  EXPECT_TRUE(again.has_value()) << again.error().message;
}

}  // namespace
}  // namespace quorveen

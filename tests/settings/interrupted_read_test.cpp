#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <atomic>
#include <chrono>
#include <expected>
#include <string>
#include <thread>

#include "sandbox.h"
#include "settings/platform/platform.h"

// A signal whose handler was installed without SA_RESTART cuts a blocking
// open or read short with EINTR. A desktop session sends such signals (a
// debugger, a profiler, a terminal resize reaching a game started from one),
// and a configuration read that gave up on one would take a whole history for
// unreadable. A FIFO stands in for the file, since only a call that blocks can
// be cut short.

namespace quorveen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::atomic<int> signals_handled{0};

void count_signal(int) { signals_handled.fetch_add(1, std::memory_order_relaxed); }

// Installs the counting handler for SIGUSR2, without SA_RESTART, for the
// test's lifetime; SIGPIPE is ignored meanwhile, so that writing to a reader
// that gave up fails the test instead of ending it.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action {};
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGUSR2, &action, &previous_);
    previous_pipe_ = ::signal(SIGPIPE, SIG_IGN);
  }
  ~InterruptingSignal() {
    ::sigaction(SIGUSR2, &previous_, nullptr);
    ::signal(SIGPIPE, previous_pipe_);
  }
  InterruptingSignal(const InterruptingSignal&) = delete;
  InterruptingSignal& operator=(const InterruptingSignal&) = delete;

 private:
  struct sigaction previous_ {};
  sighandler_t previous_pipe_ = SIG_DFL;
};

// Signals `reader` every millisecond until `until` holds, so that it is hit
// while blocked; returns how many of them its handler took.
template <class Until>
int keep_interrupting(pthread_t reader, Until until) {
  const int before = signals_handled.load();
  while (!until()) {
    ::pthread_kill(reader, SIGUSR2);
    std::this_thread::sleep_for(1ms);
  }
  return signals_handled.load() - before;
}

// The open waits for a writer and each read waits for the next part; signals
// land during both, and the whole text still arrives.
TEST(InterruptedRead, SignalsDuringTheOpenAndTheReadsCostNoByte) {
  testing::TempDir dir;
  const fs::path fifo = dir.path() / "config.toml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const InterruptingSignal interrupting;

  std::atomic<bool> done{false};
  std::expected<std::string, Error> got = std::unexpected(Error{"not read"});
  std::thread reader([&] {
    got = platform::read_file(fifo);
    done = true;
  });
  // However the test ends, the reader is let out of its open or read and joined.
  struct LetOut {
    const fs::path& fifo;
    std::thread& reader;
    ~LetOut() {
      const int unblock = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
      if (unblock >= 0) ::close(unblock);
      reader.join();
    }
  } let_out{fifo, reader};

  // Still waiting for a writer to open the FIFO.
  const auto waiting_for_the_writer = std::chrono::steady_clock::now() + 200ms;
  const int during_open = keep_interrupting(reader.native_handle(),
                                            [&] { return std::chrono::steady_clock::now() > waiting_for_the_writer; });

  // Without blocking: a reader that gave up is no longer there to open for.
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0) << "the reader gave up while waiting for a writer";
  const std::string first = "theme = 'Light'\n";
  const std::string second = "grid_size = 'Size3x3'\n";
  ASSERT_EQ(::write(writer, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  // Waiting for the second part.
  const auto waiting_for_more = std::chrono::steady_clock::now() + 200ms;
  const int during_reads =
      keep_interrupting(reader.native_handle(), [&] { return std::chrono::steady_clock::now() > waiting_for_more; });
  ASSERT_EQ(::write(writer, second.data(), second.size()), static_cast<ssize_t>(second.size()))
      << "the reader gave up while waiting for more";
  ::close(writer);
  keep_interrupting(reader.native_handle(), [&] { return done.load(); });

  EXPECT_GT(during_open, 0);
  EXPECT_GT(during_reads, 0);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(*got, first + second);
}

}  // namespace
}  // namespace quorveen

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
// unreadable. Only a regular file is read, and it never blocks for long; what
// can block, a FIFO, must be refused at once however many signals arrive.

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

// A FIFO at the path is no file: it is refused at once, whether or not a
// writer ever comes, while signals keep arriving, and what a writer put into
// it is left there for whoever it was meant for.
TEST(InterruptedRead, AFifoIsRefusedAtOnceWithoutWaitingForAWriter) {
  testing::TempDir dir;
  const fs::path fifo = dir.path() / "config.toml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const InterruptingSignal interrupting;

  std::atomic<bool> done{false};
  std::expected<std::string, Error> got = std::string("not read");
  std::thread reader([&] {
    got = platform::read_file(fifo);
    done = true;
  });
  // Were the reader waiting for a writer after all, this lets it out, so the test fails rather than hangs.
  struct LetOut {
    const fs::path& fifo;
    std::thread& reader;
    std::atomic<bool>& done;
    ~LetOut() {
      if (!done) {
        const int unblock = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        if (unblock >= 0) ::close(unblock);
      }
      reader.join();
    }
  } let_out{fifo, reader, done};
  const auto patience = std::chrono::steady_clock::now() + 10s;
  keep_interrupting(reader.native_handle(), [&] { return done.load() || std::chrono::steady_clock::now() > patience; });
  ASSERT_TRUE(done.load()) << "the read waited on the FIFO";
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "它不是普通文件，而是一个命名管道");

  // With a writer and bytes waiting: refused all the same, and not a byte taken.
  const int writer_end = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer_end, 0);
  const std::string waiting = "theme = 'Light'\n";
  ASSERT_EQ(::write(writer_end, waiting.data(), waiting.size()), static_cast<ssize_t>(waiting.size()));
  const auto again = platform::read_file(fifo);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "它不是普通文件，而是一个命名管道");
  char left[64];
  EXPECT_EQ(::read(writer_end, left, sizeof left), static_cast<ssize_t>(waiting.size()));
  ::close(writer_end);
}

}  // namespace
}  // namespace quorveen

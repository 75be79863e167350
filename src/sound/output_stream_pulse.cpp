#include "sound/output_stream.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "common/thread_sanitizer.h"
#include "common/version.h"

namespace quorveen {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How much of a cue the server holds ahead of the sink. A cue thread that a
// busy machine keeps off the processor has this long before the sound breaks
// up, since the server asks for more as soon as a request's worth has been
// played, not when the buffer runs low.
constexpr auto held_ahead = 150ms;
// How much the server asks for at a time. With early requests this is also the
// sink's latency, which is what a press waits for once its sound has reached
// the server.
constexpr auto request_size = 10ms;
// How much sound waits before the stream starts: a cue thread that a loaded
// machine keeps from decoding its next chunk in time would otherwise let the
// stream run dry just after the start. Decoding this much of a WAV cue takes
// well under a millisecond.
constexpr auto start_ahead = 100ms;
// How long the server may take to answer a connection, a question or a new stream.
constexpr auto answer_limit = 5s;
// The most sound a sink may rightly hold before it is heard. An idle sink that
// no stream asked for less renders this far ahead (a null sink: 2 s) and can
// take back only as much as the latency a new stream asks for, so a cue that
// joins it waits up to this long for its first request, and its first sound.
// More is a sink gone wrong.
constexpr auto longest_sink_latency = 2s;
// A stream that takes nothing for this long is gone: a sink's whole latency,
// and as long again for a busy machine.
constexpr auto patience = 2 * longest_sink_latency;

// Changes that the server's thread reports to a cue thread waiting for them.
// Callbacks run on that thread with the loop locked and take this mutex
// inside it; a waiting thread never takes the loop lock while it holds the mutex.
struct Reports {
  std::mutex mutex;
  std::condition_variable changed;

  template <typename Change>
  void report(Change change) {
    {
      const std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }

  template <typename Ready>
  bool wait_until(Clock::time_point deadline, Ready ready) {
    std::unique_lock lock(mutex);
    return changed.wait_until(lock, deadline, ready);
  }

  template <typename Read>
  auto read(Read what) {
    const std::lock_guard lock(mutex);
    return what();
  }
};

// What a cue thread hands the loop's thread passes under the loop lock, which
// libpulse takes and gives back inside itself, where ThreadSanitizer does not
// see it; these tell it.
char loop_lock_tag;
void loop_lock_taken() { tsan::acquire(&loop_lock_tag); }
void loop_lock_given() { tsan::release(&loop_lock_tag); }

class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
    pa_threaded_mainloop_lock(loop_);
    loop_lock_taken();
  }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;
  ~LoopLock() {
    loop_lock_given();
    pa_threaded_mainloop_unlock(loop_);
  }

 private:
  pa_threaded_mainloop* loop_;
};

// Opens every callback: the loop's thread runs them with the loop locked.
struct OnLoopThread {
  OnLoopThread() { loop_lock_taken(); }
  OnLoopThread(const OnLoopThread&) = delete;
  OnLoopThread& operator=(const OnLoopThread&) = delete;
  ~OnLoopThread() { loop_lock_given(); }
};

// The one connection to the sound server, made by the first cue and kept for
// the run, so later cues only open a stream. Its thread waits on the server's
// socket and nothing else: no cue playing, no CPU taken.
struct Server {
  pa_threaded_mainloop* loop = nullptr;
  // Replaced only with connect_mutex held, and then also the loop lock.
  pa_context* context = nullptr;
  pa_context_state_t state = PA_CONTEXT_UNCONNECTED;  // guarded by reports.mutex
  Reports reports;
  // One cue at a time connects, and opens its stream over the context it found.
  std::mutex connect_mutex;
  std::atomic<int> open_streams = 0;
};

// Never destroyed: the loop's thread lives until the process ends, and must
// not meet a connection that static destruction has taken apart.
Server& server() {
  static Server* const instance = [] {
    auto* created = new Server;
    created->loop = pa_threaded_mainloop_new();
    if (created->loop != nullptr && pa_threaded_mainloop_start(created->loop) < 0) {
      pa_threaded_mainloop_free(created->loop);
      created->loop = nullptr;
    }
    return created;
  }();
  return *instance;
}

Error open_error(const std::string& what) { return Error{"open default audio stream: " + what}; }

std::string context_error(pa_context* context) { return pa_strerror(pa_context_errno(context)); }

std::size_t bytes_for(std::chrono::microseconds span, const pa_sample_spec& spec) {
  return pa_usec_to_bytes(static_cast<pa_usec_t>(span.count()), &spec);
}

// Waits for an operation's callback to set `done`; one that does not answer in
// time is cancelled, so its callback can no longer touch what it was given.
template <typename Done>
bool finish(pa_threaded_mainloop* loop, pa_operation* operation, Reports& reports, Clock::time_point deadline,
            Done done) {
  if (operation == nullptr) return false;
  const bool answered = reports.wait_until(deadline, done);
  const LoopLock lock(loop);
  if (!answered) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return answered;
}

void on_context_state(pa_context* context, void* userdata) {
  const OnLoopThread on_loop_thread;
  auto& connection = *static_cast<Server*>(userdata);
  const auto state = pa_context_get_state(context);
  connection.reports.report([&] { connection.state = state; });
}

bool context_settled(pa_context_state_t state) {
  return state == PA_CONTEXT_READY || state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

// With connect_mutex held. A context that failed or ended is replaced, so a
// server started after the program, or started again, is found.
std::expected<void, Error> connect(Server& connection) {
  {
    const LoopLock lock(connection.loop);
    if (connection.context != nullptr) {
      pa_context_set_state_callback(connection.context, nullptr, nullptr);
      pa_context_disconnect(connection.context);
      pa_context_unref(connection.context);
    }
    connection.reports.report([&] { connection.state = PA_CONTEXT_UNCONNECTED; });
    connection.context = pa_context_new(pa_threaded_mainloop_get_api(connection.loop), std::string(product_id).c_str());
    if (connection.context == nullptr) return std::unexpected(open_error("cannot create a sound server connection"));
    pa_context_set_state_callback(connection.context, on_context_state, &connection);
    if (pa_context_connect(connection.context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
      return std::unexpected(open_error(context_error(connection.context)));
    }
  }
  const bool settled =
      connection.reports.wait_until(Clock::now() + answer_limit, [&] { return context_settled(connection.state); });
  const LoopLock lock(connection.loop);
  if (!settled) return std::unexpected(open_error("the sound server does not answer"));
  if (pa_context_get_state(connection.context) != PA_CONTEXT_READY) {
    return std::unexpected(open_error(context_error(connection.context)));
  }
  return {};
}

// The default sink's rate and channels, so that the server has nothing left
// to convert; 48 kHz stereo when it does not say.
pa_sample_spec default_sink_spec(Server& connection) {
  struct Query {
    Reports reports;
    bool done = false;
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 2};
  } query;
  pa_operation* operation = nullptr;
  {
    const LoopLock lock(connection.loop);
    operation = pa_context_get_sink_info_by_name(
        connection.context, "@DEFAULT_SINK@",
        [](pa_context*, const pa_sink_info* info, int end, void* userdata) {
          const OnLoopThread on_loop_thread;
          auto& query = *static_cast<Query*>(userdata);
          query.reports.report([&] {
            if (info != nullptr && pa_sample_spec_valid(&info->sample_spec) != 0) {
              query.spec.rate = info->sample_spec.rate;
              query.spec.channels = info->sample_spec.channels;
            }
            if (end != 0) query.done = true;
          });
        },
        &query);
  }
  finish(connection.loop, operation, query.reports, Clock::now() + answer_limit, [&] { return query.done; });
  return query.reports.read([&] { return query.spec; });
}

}  // namespace

struct OutputStream::Impl {
  explicit Impl(pa_threaded_mainloop* loop) : loop(loop) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (stream != nullptr) {
      const LoopLock lock(loop);
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_set_write_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
    // Orders this end after the last report a callback made.
    reports.read([] { return 0; });
    --server().open_streams;
  }

  // Where the server stands with this stream, from one question to it.
  struct Position {
    std::int64_t read = 0;     // bytes the sink has taken
    std::int64_t written = 0;  // bytes written, as the server counts them
    // How long the sink holds what it took before it is heard.
    std::chrono::microseconds sink_latency{0};
  };

  std::expected<void, Error> connect(Server& connection);
  std::expected<void, Error> write(std::span<const std::byte> bytes);
  void start();
  std::expected<Position, Error> position();
  std::expected<void, Error> check_taking(const Position& now_at);
  std::expected<void, Error> failure(const std::string& what) const;

  pa_threaded_mainloop* loop;
  pa_stream* stream = nullptr;
  AudioFormat format;
  pa_sample_spec spec{};
  std::size_t start_bytes = 0;
  std::size_t written = 0;
  bool started = false;
  // When the sink was last seen taking sound (a request, or a question that
  // found it further on), and how far it had read by the last question.
  Clock::time_point last_progress{};
  std::int64_t last_read = -1;

  Reports reports;
  // Guarded by reports.mutex.
  pa_stream_state_t state = PA_STREAM_UNCONNECTED;
  std::uint64_t requests = 0;
};

namespace {

bool stream_settled(pa_stream_state_t state) {
  return state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
}

}  // namespace

std::expected<void, Error> OutputStream::Impl::connect(Server& connection) {
  spec = default_sink_spec(connection);
  format = AudioFormat{static_cast<int>(spec.rate), spec.channels};
  pa_context* const context = connection.context;
  {
    const LoopLock lock(loop);
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX);
    stream = pa_stream_new(context, std::string(product_id).c_str(), &spec, &map);
    if (stream == nullptr) return std::unexpected(open_error(context_error(context)));
    pa_stream_set_state_callback(
        stream,
        [](pa_stream* stream, void* userdata) {
          const OnLoopThread on_loop_thread;
          auto& impl = *static_cast<Impl*>(userdata);
          const auto state = pa_stream_get_state(stream);
          impl.reports.report([&] { impl.state = state; });
        },
        this);
    pa_stream_set_write_callback(
        stream,
        [](pa_stream*, std::size_t, void* userdata) {
          const OnLoopThread on_loop_thread;
          auto& impl = *static_cast<Impl*>(userdata);
          impl.reports.report([&] { ++impl.requests; });
        },
        this);
    // Early requests: the sink runs with a latency of one request, while the
    // server keeps the whole target length of the cue ahead of it. Playback
    // starts when start() says, and never waits to fill up again after the
    // stream ran dry (no prebuffering), so a late chunk costs a gap, not more.
    const pa_buffer_attr attributes{
        .maxlength = static_cast<std::uint32_t>(-1),
        .tlength = static_cast<std::uint32_t>(bytes_for(held_ahead, spec)),
        .prebuf = 0,
        .minreq = static_cast<std::uint32_t>(bytes_for(request_size, spec)),
        .fragsize = static_cast<std::uint32_t>(-1),
    };
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_EARLY_REQUESTS);
    if (pa_stream_connect_playback(stream, nullptr, &attributes, flags, nullptr, nullptr) < 0) {
      return std::unexpected(open_error(context_error(context)));
    }
  }
  const bool settled = reports.wait_until(Clock::now() + answer_limit, [&] { return stream_settled(state); });
  const LoopLock lock(loop);
  if (!settled) return std::unexpected(open_error("the sound server does not answer"));
  if (pa_stream_get_state(stream) != PA_STREAM_READY) return std::unexpected(open_error(context_error(context)));
  const pa_buffer_attr* granted = pa_stream_get_buffer_attr(stream);
  start_bytes = std::min<std::size_t>(bytes_for(start_ahead, spec), granted != nullptr ? granted->tlength : 0);
  return {};
}

std::expected<void, Error> OutputStream::Impl::failure(const std::string& what) const {
  return std::unexpected(Error{what + ": " + context_error(pa_stream_get_context(stream))});
}

void OutputStream::Impl::start() {
  pa_operation* operation = pa_stream_cork(stream, 0, nullptr, nullptr);
  if (operation != nullptr) pa_operation_unref(operation);
  started = true;
  last_progress = Clock::now();
}

// Writes as much as the server asks for, and waits for its next request while
// it asks for nothing.
std::expected<void, Error> OutputStream::Impl::write(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    std::uint64_t requests_seen = 0;
    {
      const LoopLock lock(loop);
      if (pa_stream_get_state(stream) != PA_STREAM_READY) return std::unexpected(Error{"audio device stopped"});
      const std::size_t writable = pa_stream_writable_size(stream);
      if (writable == static_cast<std::size_t>(-1)) return failure("queue sound");
      if (writable > 0) {
        const std::size_t count = std::min(writable, bytes.size());
        if (pa_stream_write(stream, bytes.data(), count, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
          return failure("queue sound");
        }
        bytes = bytes.subspan(count);
        written += count;
        if (!started && written >= start_bytes) start();
        last_progress = Clock::now();
        continue;
      }
      // Full before the start: nothing would ever make room.
      if (!started) start();
      requests_seen = reports.read([&] { return requests; });
    }
    const bool progressed = reports.wait_until(last_progress + patience,
                                               [&] { return requests != requests_seen || state != PA_STREAM_READY; });
    if (!progressed) return std::unexpected(Error{"audio device stopped taking sound"});
    last_progress = Clock::now();
  }
  return {};
}

// One question to the server: how far the sink has read, and how long it
// holds what it read before it is heard.
std::expected<OutputStream::Impl::Position, Error> OutputStream::Impl::position() {
  struct Update {
    Reports reports;
    bool done = false;
  } update;
  pa_operation* operation = nullptr;
  {
    const LoopLock lock(loop);
    if (pa_stream_get_state(stream) != PA_STREAM_READY) return std::unexpected(Error{"audio device stopped"});
    operation = pa_stream_update_timing_info(
        stream,
        [](pa_stream*, int, void* userdata) {
          const OnLoopThread on_loop_thread;
          auto& update = *static_cast<Update*>(userdata);
          update.reports.report([&] { update.done = true; });
        },
        &update);
  }
  if (!finish(loop, operation, update.reports, Clock::now() + answer_limit, [&] { return update.done; })) {
    return std::unexpected(Error{"audio device stopped taking sound"});
  }
  const LoopLock lock(loop);
  if (pa_stream_get_state(stream) != PA_STREAM_READY) return std::unexpected(Error{"audio device stopped"});
  const pa_timing_info* timing = pa_stream_get_timing_info(stream);
  if (timing == nullptr) return std::unexpected(Error{"audio device stopped"});
  return Position{
      .read = timing->read_index,
      .written = timing->write_index,
      .sink_latency = std::chrono::microseconds(timing->sink_usec),
  };
}

// The sink has stopped when it took nothing for longer than it may rightly
// hold what it took before. The first question only learns where it stands:
// what it had read by then may have been read at any time since the last request.
std::expected<void, Error> OutputStream::Impl::check_taking(const Position& now_at) {
  const bool moved = last_read >= 0 && now_at.read > last_read;
  last_read = std::max(last_read, now_at.read);
  if (moved) {
    last_progress = Clock::now();
    return {};
  }
  if (Clock::now() - last_progress > patience) return std::unexpected(Error{"audio device stopped taking sound"});
  return {};
}

std::expected<OutputStream, Error> OutputStream::open_default() {
  Server& connection = server();
  if (connection.loop == nullptr) return std::unexpected(open_error("cannot start the sound server connection"));
  if (++connection.open_streams > max_open_streams) {
    --connection.open_streams;
    return std::unexpected(open_error("too many streams open at once"));
  }
  // From here the stream's end gives the place back.
  auto impl = std::make_unique<Impl>(connection.loop);

  const std::lock_guard lock(connection.connect_mutex);
  bool fresh = false;
  if (connection.reports.read([&] { return connection.state; }) != PA_CONTEXT_READY) {
    if (auto connected = connect(connection); !connected) return std::unexpected(connected.error());
    fresh = true;
  }
  auto opened = impl->connect(connection);
  if (!opened && !fresh && connection.reports.read([&] { return connection.state; }) != PA_CONTEXT_READY) {
    // The kept connection led to a server that has gone (and perhaps come
    // back): start afresh, once.
    impl = std::make_unique<Impl>(connection.loop);
    ++connection.open_streams;
    if (auto connected = connect(connection); !connected) return std::unexpected(connected.error());
    opened = impl->connect(connection);
  }
  if (!opened) return std::unexpected(opened.error());
  return OutputStream(std::move(impl));
}

OutputStream::OutputStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OutputStream::OutputStream(OutputStream&&) noexcept = default;
OutputStream::~OutputStream() = default;

// libpulse keeps nothing per calling thread.
void OutputStream::release_thread_state() {}

AudioFormat OutputStream::format() const { return impl_->format; }

std::expected<void, Error> OutputStream::queue(std::span<const float> frames) {
  return impl_->write(std::as_bytes(frames));
}

// Ends when the server has read the last sample and the sink's latency has
// passed since, by the server's own count; the server's drain answer is not
// waited for, since a sink that renders ahead (a null sink) may give it only
// seconds after the sound, or never. A stream closed earlier may take that
// tail with it.
std::expected<void, Error> OutputStream::drain() {
  Impl& impl = *impl_;
  if (impl.written == 0) return {};
  if (!impl.started) {
    const LoopLock lock(impl.loop);
    impl.start();
  }
  while (true) {
    auto now_at = impl.position();
    if (!now_at) return std::unexpected(now_at.error());
    const auto asked = Clock::now();
    const auto unread = std::chrono::microseconds(pa_bytes_to_usec(
        static_cast<std::uint64_t>(std::max<std::int64_t>(now_at->written - now_at->read, 0)), &impl.spec));
    const auto tail = std::min<std::chrono::microseconds>(now_at->sink_latency, longest_sink_latency);
    if (unread.count() == 0) {
      std::this_thread::sleep_until(asked + tail);
      return {};
    }
    if (auto taking = impl.check_taking(*now_at); !taking) return taking;
    // The server reads at the sink's pace: ask again once what is left should have gone.
    std::this_thread::sleep_until(asked + std::max<std::chrono::microseconds>(unread, request_size));
  }
}

}  // namespace quorveen

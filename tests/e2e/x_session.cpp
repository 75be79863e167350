/*
 * Runs a program under a private virtual X server and drives it from outside as a second X client.
 * XServer starts the server and yields the display that XClient connects to; session_environment
 * and nobody supply the environment and identity a Child is started with. XClient then finds the
 * program's windows through the process id they advertise, reads their pixels and properties, and
 * sends them synthetic input. Server and child are processes owned by their objects, and each
 * destructor stops and reaps its own. Waiting is done by polling against a steady-clock deadline.
 */
#include "tests/e2e/x_session.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorveen::testing {

using namespace std::chrono_literals;

namespace {

// A file that cannot be opened gives an empty string, so output that was never created reads the
// same as no output.
std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Owns one xcb reply, which the library allocates with malloc and the caller must free. A null
// value means the request failed, so test it before using the arrow. Keep each instance a local: a
// copy would free the same reply twice.
template <class T>
struct Reply {
  T* value;
  ~Reply() { std::free(value); }
  T* operator->() const { return value; }
  explicit operator bool() const { return value != nullptr; }
};

}  // namespace

// Blocks until the server has written its display number to the pipe, so a constructed object
// means there is a display to connect to.
XServer::XServer(int width, int height) {
  int fds[2];
  if (pipe(fds) != 0) {
    throw std::runtime_error("pipe");
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    // The write end stays open across exec, so the server can be told its number and report the
    // display it picked there.
    const std::string fd = std::to_string(fds[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    // Leaves without running the parent's exit handlers or flushing its copied stdio buffers. It
    // also closes the pipe, which the parent sees as end of file.
    _exit(127);
  }
  // The parent must drop its own write end, or the read below would never see end of file if the
  // server died early.
  close(fds[1]);
  std::string number;
  char c = 0;
  // The number ends with a newline: the bytes "99\n" give number "99" and display ":99".
  while (read(fds[0], &c, 1) == 1 && c != '\n') {
    number.push_back(c);
  }
  close(fds[0]);
  if (number.empty()) {
    throw std::runtime_error("Xvfb did not start");
  }
  display_ = ":" + number;
}

XServer::~XServer() {
  if (pid_ > 0) {
    // The wait after the signal collects the exit status, so no zombie is left behind.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

// Builds the complete environment for a child, since execve replaces the inherited one. Whatever
// is not listed here does not reach the program.
std::map<std::string, std::string> session_environment(const std::filesystem::path& home,
                                                       const std::filesystem::path& runtime_dir) {
  std::map<std::string, std::string> env{
      {"HOME", home.string()},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
      {"XDG_RUNTIME_DIR", runtime_dir.string()},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime_dir / "no-bus").string()},
      {"PATH", "/usr/bin:/bin"},
  };
  // Sanitizer settings are passed through when set, so an instrumented program keeps the options
  // of the test run.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) {
      env[name] = value;
    }
  }
  return env;
}

User nobody() {
  const passwd* entry = getpwnam("nobody");
  if (entry == nullptr) {
    throw std::runtime_error("no user nobody");
  }
  // The entry lives in static storage owned by the C library, so the ids are copied out and the
  // pointer is not kept.
  return {entry->pw_uid, entry->pw_gid};
}

// Starts the program with its output sent to two files in the working directory. Setup failures in
// the forked process show up as exit codes: 125 for changing user, 126 for changing directory, 127
// for exec.
Child::Child(const std::filesystem::path& program, const std::filesystem::path& working_dir,
             const std::map<std::string, std::string>& environment, std::optional<User> user,
             const std::vector<std::string>& arguments)
    : out_(working_dir / ".stdout"), err_(working_dir / ".stderr") {
  pid_ = fork();
  if (pid_ == 0) {
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. Without a user, the child keeps the caller's identity.
    if (user && (setgroups(0, nullptr) != 0 || setgid(user->gid) != 0 || setuid(user->uid) != 0)) {
      _exit(125);
    }
    if (chdir(working_dir.c_str()) != 0) {
      _exit(126);
    }
    // Opened after the change of user, so that user needs write access to the directory.
    // Truncation discards what an earlier child left there.
    const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // The strings must outlive the pointer arrays built from them, as envp and argv refer into
    // their buffers. Each array is filled after its strings are complete, because growing the
    // vector could move them.
    std::vector<std::string> entries;
    for (const auto& [key, value] : environment) {
      entries.push_back(key + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& e : entries) {
      envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    // By convention the first argument is the program itself; the caller's arguments follow it.
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& w : words) {
      argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
}

Child::~Child() {
  // The check also reaps a child that has already ended, so the signal cannot go to a process id
  // that is no longer ours.
  if (running()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// Polls without blocking and remembers the result. A process can be reaped once, so after that the
// answer has to come from status_ or signalled_, not from another waitpid.
bool Child::running() {
  if (status_ || signalled_) {
    return false;
  }
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    if (WIFEXITED(status)) {
      status_ = WEXITSTATUS(status);
    } else {
      // A death by signal has no exit code, so status_ stays empty and this flag alone records the
      // end.
      signalled_ = true;
    }
    return false;
  }
  return true;
}

// Returns the exit code, or nothing if the limit passed or a signal ended the child; running()
// tells those two apart. Even a zero limit checks once. A timeout does not stop the child.
std::optional<int> Child::wait(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (running() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(5ms);
  }
  return status_;
}

std::string Child::out() const { return slurp(out_); }
std::string Child::err() const { return slurp(err_); }

XClient::XClient(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
  if (xcb_connection_has_error(connection_) != 0) {
    throw std::runtime_error("cannot connect to " + display);
  }
  // The iterator starts at the first screen, whose root is the parent of the top-level windows
  // searched below.
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
}

XClient::~XClient() { xcb_disconnect(connection_); }

xcb_atom_t XClient::atom(const char* name) {
  Reply<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr)};
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Lists the direct children of the root that carry this process id, have a non-empty name and are
// viewable. A window nested inside another one is not found. Windows may vanish between requests;
// their replies are then null and they are skipped.
std::vector<WindowInfo> XClient::windows_of(pid_t pid) {
  std::vector<WindowInfo> found;
  Reply<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr)};
  if (!tree) {
    return found;
  }
  const xcb_window_t* children = xcb_query_tree_children(tree.value);
  const int count = xcb_query_tree_children_length(tree.value);
  for (int i = 0; i < count; ++i) {
    const xcb_window_t w = children[i];
    const auto pids = cardinal_property(w, "_NET_WM_PID");
    if (pids.empty() || static_cast<pid_t>(pids[0]) != pid || text_property(w, "_NET_WM_NAME").empty()) {
      continue;
    }
    Reply<xcb_get_window_attributes_reply_t> attributes{
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, w), nullptr)};
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
      continue;
    }
    Reply<xcb_get_geometry_reply_t> geometry{
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, w), nullptr)};
    if (geometry) {
      found.push_back({w, geometry->width, geometry->height});
    }
  }
  return found;
}

// Counts without regard to name or map state, so it includes hidden helper windows that windows_of
// leaves out.
int XClient::windows_made_by(pid_t pid) {
  Reply<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr)};
  if (!tree) {
    return 0;
  }
  const xcb_window_t* children = xcb_query_tree_children(tree.value);
  const int count = xcb_query_tree_children_length(tree.value);
  return static_cast<int>(std::count_if(children, children + count, [&](xcb_window_t w) {
    const auto pids = cardinal_property(w, "_NET_WM_PID");
    return !pids.empty() && static_cast<pid_t>(pids[0]) == pid;
  }));
}

// Viewable means that the window and all its ancestors are mapped. A destroyed window gives no
// reply and counts as not viewable.
bool XClient::viewable(xcb_window_t window) {
  Reply<xcb_get_window_attributes_reply_t> attributes{
      xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr)};
  return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

xcb_window_t XClient::focus() {
  Reply<xcb_get_input_focus_reply_t> reply{
      xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)};
  return reply ? reply->focus : xcb_window_t{XCB_NONE};
}

void XClient::give_focus(xcb_window_t window) {
  // The server refuses focus for a window that is not viewable, so it must be mapped first.
  xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  // xcb buffers requests, and without the flush this one could sit unsent while the caller waits
  // for its effect.
  xcb_flush(connection_);
}

xcb_window_t XClient::topmost() {
  Reply<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr)};
  if (!tree) {
    return XCB_NONE;
  }
  // The children come bottom first.
  const xcb_window_t* children = xcb_query_tree_children(tree.value);
  // Walks down from the top of the stack and skips windows that are not viewable, since those keep
  // their place in the stacking order.
  for (int i = xcb_query_tree_children_length(tree.value) - 1; i >= 0; --i) {
    if (viewable(children[i])) {
      return children[i];
    }
  }
  return XCB_NONE;
}

// Puts a new window above its siblings and gives it the focus. Mapping has to come before the
// focus request, which needs a viewable window. The window belongs to this connection and goes
// away when it closes.
xcb_window_t XClient::cover(int x, int y, int width, int height) {
  const xcb_window_t window = xcb_generate_id(connection_);
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, static_cast<std::int16_t>(x),
                    static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                    0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_map_window(connection_, window);
  xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
  xcb_flush(connection_);
  return window;
}

void XClient::minimise(xcb_window_t window) {
  constexpr std::uint32_t iconic[] = {3, XCB_NONE};  // ICCCM's IconicState, no icon window
  const xcb_atom_t wm_state = atom("WM_STATE");
  // Written before the unmap, so a program that reacts to being unmapped already finds the iconic
  // state. The property uses WM_STATE as both its name and its type, and holds two 32-bit items.
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, wm_state, wm_state, 32, 2, iconic);
  xcb_unmap_window(connection_, window);
  xcb_flush(connection_);
}

// Polls until a listed window's title matches byte for byte. With a limit of zero the loop body
// never runs and the result is empty.
std::optional<WindowInfo> XClient::wait_for_window(pid_t pid, const std::string& title,
                                                   std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    for (const auto& w : windows_of(pid)) {
      if (text_property(w.id, "_NET_WM_NAME") == title) {
        return w;
      }
    }
    std::this_thread::sleep_for(2ms);
  }
  return std::nullopt;
}

std::string XClient::text_property(xcb_window_t window, const char* name) {
  Reply<xcb_get_property_reply_t> reply{xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr)};
  if (!reply) {
    return {};
  }
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply.value));
  return {data, static_cast<std::size_t>(xcb_get_property_value_length(reply.value))};
}

std::vector<std::uint32_t> XClient::cardinal_property(xcb_window_t window, const char* name) {
  Reply<xcb_get_property_reply_t> reply{xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, window, atom(name), XCB_ATOM_CARDINAL, 0, 1 << 20), nullptr)};
  // A missing property is reported with format 0, so it ends up here as an empty list too.
  if (!reply || reply->format != 32) {
    return {};
  }
  const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.value));
  // The library gives the length in bytes: 8 bytes make 2 values.
  return {data, data + xcb_get_property_value_length(reply.value) / 4};
}

// Reads a one-by-one image at window coordinates. The result is empty if the server refuses, for
// instance because the window is not viewable or the point lies outside it.
std::optional<std::uint32_t> XClient::pixel(xcb_window_t window, int x, int y) {
  Reply<xcb_get_image_reply_t> image{
      xcb_get_image_reply(connection_,
                          xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<std::int16_t>(x),
                                        static_cast<std::int16_t>(y), 1, 1, ~0U),
                          nullptr)};
  if (!image || xcb_get_image_data_length(image.value) < 4) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  std::memcpy(&value, xcb_get_image_data(image.value), 4);
  // Drops the byte above the 24 colour bits, so 0xFF336699 becomes 0x336699 and comparisons do not
  // depend on it.
  return value & 0xFFFFFFU;
}

// Returns the pixels row by row: in a window 100 wide, x 3 and y 2 is index 203. The list is empty
// on failure, which includes a window that reaches past the screen edge or has shrunk since its
// size was taken.
std::vector<std::uint32_t> XClient::image(const WindowInfo& window) {
  Reply<xcb_get_image_reply_t> image{xcb_get_image_reply(
      connection_,
      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window.id, 0, 0, static_cast<std::uint16_t>(window.width),
                    static_cast<std::uint16_t>(window.height), ~0U),
      nullptr)};
  std::vector<std::uint32_t> pixels;
  const auto count = static_cast<std::size_t>(window.width) * static_cast<std::size_t>(window.height);
  // Expects 4 bytes per pixel, so a 10 by 4 window needs 160 bytes. Checking first keeps the copy
  // below within the reply.
  if (!image || static_cast<std::size_t>(xcb_get_image_data_length(image.value)) < count * 4) {
    return pixels;
  }
  pixels.resize(count);
  std::memcpy(pixels.data(), xcb_get_image_data(image.value), count * 4);
  for (auto& p : pixels) {
    p &= 0xFFFFFFU;
  }
  return pixels;
}

// Sends motion, press and release straight to the window, and returns the moment just after the
// release was flushed, before any pause. Callers can measure a reaction time from it.
std::chrono::steady_clock::time_point XClient::press(xcb_window_t window, int x, int y, std::uint8_t button,
                                                     bool pause) {
  std::chrono::steady_clock::time_point sent;
  auto send = [&](std::uint8_t type, std::uint32_t mask) {
    // Motion and button events share this layout, so one struct serves all three.
    xcb_button_press_event_t event{};
    event.response_type = type;
    event.detail = type == XCB_MOTION_NOTIFY ? 0 : button;
    event.time = XCB_CURRENT_TIME;
    event.root = root_;
    event.event = window;
    event.child = XCB_NONE;
    event.event_x = static_cast<std::int16_t>(x);
    event.event_y = static_cast<std::int16_t>(y);
    event.root_x = static_cast<std::int16_t>(x);
    event.root_y = static_cast<std::int16_t>(y);
    // The state field describes the buttons as they were just before the event, so button 1 counts
    // as held in its own release but not in its press.
    event.state = type == XCB_BUTTON_RELEASE && button == 1 ? XCB_BUTTON_MASK_1 : 0;
    event.same_screen = 1;
    // The event reaches clients that selected this mask on the window; the 0 stops it from being
    // passed on to ancestors.
    xcb_send_event(connection_, 0, window, mask, reinterpret_cast<const char*>(&event));
    xcb_flush(connection_);
    sent = std::chrono::steady_clock::now();
    if (pause) {
      std::this_thread::sleep_for(20ms);
    }
  };
  send(XCB_MOTION_NOTIFY, XCB_EVENT_MASK_POINTER_MOTION);
  send(XCB_BUTTON_PRESS, XCB_EVENT_MASK_BUTTON_PRESS);
  send(XCB_BUTTON_RELEASE, XCB_EVENT_MASK_BUTTON_RELEASE);
  return sent;
}

void XClient::key(xcb_window_t window, std::uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  // Keycodes run up to 255 and start at 8 or above, so the count is at most 248 and fits in a
  // byte.
  const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  Reply<xcb_get_keyboard_mapping_reply_t> mapping{xcb_get_keyboard_mapping_reply(
      connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, count), nullptr)};
  if (!mapping) {
    return;
  }
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.value);
  const int per = mapping->keysyms_per_keycode;
  xcb_keycode_t code = 0;
  // The table holds a fixed number of keysyms per keycode, one keycode after another. With a
  // lowest keycode of 8 and 7 keysyms each, index 31 belongs to keycode 8 + 31 / 7 = 12. The first
  // match ends the search.
  for (int i = 0; i < count * per && code == 0; ++i) {
    if (syms[i] == keysym) {
      code = static_cast<xcb_keycode_t>(setup->min_keycode + i / per);
    }
  }
  for (const std::uint8_t type : {std::uint8_t{XCB_KEY_PRESS}, std::uint8_t{XCB_KEY_RELEASE}}) {
    xcb_key_press_event_t event{};
    event.response_type = type;
    event.detail = code;
    event.time = XCB_CURRENT_TIME;
    event.root = root_;
    event.event = window;
    event.child = XCB_NONE;
    event.same_screen = 1;
    xcb_send_event(connection_, 0, window,
                   type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection_);
    std::this_thread::sleep_for(20ms);
  }
}

void XClient::click_and_close(xcb_window_t window, int x, int y) {
  // Goes without pauses, so the close request follows close behind the release. Both travel over
  // one connection, which keeps them in order.
  press(window, x, y, 1, false);
  request_close(window);
}

// Asks the program to close its window through the WM_DELETE_WINDOW protocol; the program decides
// what happens next, so the window may still exist on return.
void XClient::request_close(xcb_window_t window) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atom("WM_PROTOCOLS");
  event.data.data32[0] = atom("WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  // With an empty event mask the server delivers to the client that created the window, whatever
  // events it selected.
  xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  xcb_flush(connection_);
}

}  // namespace quorveen::testing

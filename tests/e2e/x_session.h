#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace quorveen::testing {

// A private X server for the test run: Xvfb on a display it picks itself,
// with one screen of the given size.
class XServer {
 public:
  explicit XServer(int width = 1280, int height = 1024);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Who a child runs as, when not as the test itself.
struct User {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The user "nobody": root ignores permission bits, so a test that needs them
// to apply runs its program as this user.
User nobody();

// The environment of a program a test starts as on a fresh desktop, with
// `home` as its home folder and its configuration under home/.config, the
// given runtime folder, and the sanitizers' options of the test run (their
// suppressions among them).
//
// Its session bus address leads to the runtime folder, where nothing listens.
// Without any address, libdbus "autolaunches" a bus of its own for the X
// display: a dbus-launch and a dbus-daemon per program start, which outlive
// it, and a program that ends while Qt's bus thread is still connecting to
// that new bus leaks the thread's data. With it, the connection fails at once
// and the program starts as on a desktop whose bus refuses it.
std::map<std::string, std::string> session_environment(const std::filesystem::path& home,
                                                       const std::filesystem::path& runtime_dir);

// A program started with its own environment and working directory; its
// standard output and error go to files.
class Child {
 public:
  Child(const std::filesystem::path& program, const std::filesystem::path& working_dir,
        const std::map<std::string, std::string>& environment, std::optional<User> user = std::nullopt,
        const std::vector<std::string>& arguments = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status, or nothing when it had not ended within the limit (or was killed by a signal).
  std::optional<int> wait(std::chrono::milliseconds limit);
  bool running();
  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  bool signalled_ = false;
  std::filesystem::path out_;
  std::filesystem::path err_;
};

struct WindowInfo {
  xcb_window_t id = 0;
  int width = 0;
  int height = 0;
};

// A plain X client for looking at another program's windows.
class XClient {
 public:
  explicit XClient(const std::string& display);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  // Viewable top-level windows of the process that carry a title.
  std::vector<WindowInfo> windows_of(pid_t pid);
  // Every top-level window the process made, shown or not.
  int windows_made_by(pid_t pid);
  bool viewable(xcb_window_t window);
  // The window that takes the keyboard's input.
  xcb_window_t focus();
  // What a window manager does when the user picks a window: gives it the keyboard's input.
  void give_focus(xcb_window_t window);
  // The viewable top-level window drawn over all the others.
  xcb_window_t topmost();
  // A blank window of this client's own, shown over the given area, with the keyboard's input.
  xcb_window_t cover(int x, int y, int width, int height);
  // What a window manager does when the user minimises a window: marks it
  // iconic (WM_STATE) and unmaps it.
  void minimise(xcb_window_t window);
  std::optional<WindowInfo> wait_for_window(pid_t pid, const std::string& title, std::chrono::milliseconds limit);
  std::string text_property(xcb_window_t window, const char* name);
  std::vector<std::uint32_t> cardinal_property(xcb_window_t window, const char* name);
  // The RGB of one pixel of the window as it is on screen.
  std::optional<std::uint32_t> pixel(xcb_window_t window, int x, int y);
  // The window's pixels as 0xRRGGBB, row by row.
  std::vector<std::uint32_t> image(const WindowInfo& window);
  // A left click as the X server would deliver it (motion, press, release);
  // returns when the release was sent, the moment a push button acts on.
  std::chrono::steady_clock::time_point click(xcb_window_t window, int x, int y) { return press(window, x, y, 1); }
  // A key pressed and released, by its keysym (0xff54 is Down, 0xff0d Return).
  void key(xcb_window_t window, std::uint32_t keysym);
  // What the close button does: a WM_DELETE_WINDOW request.
  void request_close(xcb_window_t window);
  // A left click and, in the same breath, the close request: a player closing
  // the window the moment the last press is done.
  void click_and_close(xcb_window_t window, int x, int y);

 private:
  std::chrono::steady_clock::time_point press(xcb_window_t window, int x, int y, std::uint8_t button,
                                              bool pause = true);
  xcb_atom_t atom(const char* name);
  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
};

}  // namespace quorveen::testing

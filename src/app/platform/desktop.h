#pragma once

#include <QStringList>
#include <QWidget>

#include <optional>
#include <string>
#include <thread>

namespace quorveen::platform {

// The faces tried after the default sans-serif one, for the characters it
// lacks: Chinese with the simplified shapes first, then the colour emoji.
QStringList fallback_font_families();

// Starts, on a thread of its own, the system's font set-up that the toolkit's
// first font lookup would otherwise do on the window's thread: on Linux,
// fontconfig reading its configuration and caches, done while the toolkit
// connects to the display. Join the thread before that first lookup,
// which then finds the set-up made. An empty thread where there is nothing to
// start.
std::jthread start_font_setup();

// Why no window can be opened here, or nothing when one can. Qt aborts when it
// finds no display; checking first lets start-up fail with a clear line.
std::optional<std::string> display_problem();

// Makes standard output and standard error reach whatever the process was
// started with. A Windows GUI program gets no console, so its streams work
// only when its starter redirected them; they are then bound to those handles.
void connect_report_streams();

// Caps how many heaps the allocator keeps for threads. glibc gives each new
// thread that allocates a heap of its own, up to eight per core, and keeps
// each with the memory it touched for the rest of the run: every cue thread
// that ever ran at once would hold one. Threads then share a few, which the
// program's threads, allocating little and briefly, never contend for.
void limit_allocator_heaps();

// Gives the top-level `window` the keyboard's input on the user's behalf, as
// when the user starts the program again while it runs.
void activate_for_user(QWidget* window);

}  // namespace quorveen::platform

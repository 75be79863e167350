#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "common/error.h"

// The few operating-system calls the settings layer needs. posix.cpp and
// windows.cpp implement them; everything above works with std::filesystem::path
// and UTF-8 text only. Error messages are the system's own texts, in the
// user's language, as UTF-8.
namespace quorveen::platform {

inline constexpr std::string_view no_home_message = "没有找到home root dir.";

// The per-user folder that holds the program's configuration folder: the
// roaming application-data folder on Windows, the XDG configuration folder
// elsewhere. Fails with no_home_message when there is none.
std::expected<std::filesystem::path, Error> roaming_folder();

std::expected<std::filesystem::path, Error> current_directory();

// Follows links: a link to a directory counts as a directory; anything
// unreadable counts as not a directory.
bool is_directory(const std::filesystem::path& path);

// One level only: the parent must exist.
std::expected<void, Error> create_directory(const std::filesystem::path& path);

enum class Found { RegularFile, Nothing, Directory, Fifo, CharacterDevice, BlockDevice, Socket, Other };

// What stands at a path, links followed: a regular file; nothing, only when
// the system says there is no such file or folder; a directory; or one of the
// things that are no file at all. Any other failure to look comes back as the
// system's message, since it does not show that no file is there. Looking
// never opens what it finds, so nothing there can make it wait.
std::expected<Found, Error> look_at(const std::filesystem::path& path);

// Why something that is no regular file cannot be read or written as one,
// naming what it is, for a message the player reads.
Error not_a_regular_file(Found found);

// No bound on a read but the file's own end.
inline constexpr std::uint64_t whole_file = std::numeric_limits<std::uint64_t>::max();

// The whole file, opened so that other programs may read, write and delete it
// meanwhile. Waits out another program's brief hold on it. Only a regular
// file is read: anything else at the path (a FIFO, a device), checked on what
// was opened, fails at once with not_a_regular_file, and opening it never
// waits. A file longer than `limit` bytes fails with the system's "file too
// large" after at most `limit` + 1 bytes were read.
std::expected<std::string, Error> read_file(const std::filesystem::path& path, std::uint64_t limit = whole_file);

// One part of a file read in parts. A part at offset 0 starts the file over:
// a read that met another program's hold begins again from the start. Every
// read, of an empty file too, gives a part at offset 0 first.
struct FilePart {
  std::string_view bytes;
  std::uint64_t offset = 0;
  // The file's size when it was opened: a hint, since it may change meanwhile.
  std::uint64_t size_at_open = 0;
};

// Reads as read_file does, but hands the file to `take` part by part, each
// gone once `take` returns: a long file is checked without ever being held
// whole in memory. At most `limit` bytes in all are handed to `take`.
std::expected<void, Error> read_file_in_parts(const std::filesystem::path& path,
                                              const std::function<void(const FilePart&)>& take,
                                              std::uint64_t limit = whole_file);

// Replaces the file's content so that a crash or a full disk leaves either the
// old or the new content, never a mixture. A link is written through to its
// target; an existing file keeps its permissions; a read-only file or a
// directory at the path makes it fail and stays as it was, and so does
// anything else that is no regular file (a FIFO, a device), at the path or at
// the end of its links: nothing is ever written through to it or over it. Waits out another
// program's brief hold on the file. Unflushed leaves the bytes to the
// system's own pace: after a power cut the file may then be any mix of old,
// new and nothing, so only a file that checks itself may be written so.
enum class Flush { ToDisk, Unflushed };
std::expected<void, Error> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                        Flush flush = Flush::ToDisk);

// Gives `from` the name `to`, unless that name is taken: then false, and
// nothing is moved or replaced. A link is moved itself, not its target.
std::expected<bool, Error> move_if_free(const std::filesystem::path& from, const std::filesystem::path& to);

// The program's folder for files it can always make again, created when
// missing: "quorveen" in the local application-data folder on Windows, in the
// XDG cache folder elsewhere.
std::expected<std::filesystem::path, Error> cache_folder();

}  // namespace quorveen::platform

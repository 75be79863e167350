/*
 * Opens a path as a byte source that can be read in pieces and repositioned. The opening function
 * accepts only regular files and measures the length once, then hands the stream and that length
 * to the source. From then on reads stop at the measured length, so bytes added to the file later
 * are not seen.
 */
#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>

#include "sound/byte_source.h"

namespace quorveen {
namespace {

class FileSource final : public ByteSource {
 public:
  FileSource(std::ifstream stream, std::uint64_t size) : stream_(std::move(stream)), size_(size) {}

  // The subtraction cannot wrap, because seek refuses offsets past size_ and reads are cut to what
  // is left. A file that shrank gives a short or zero count, not an error.
  std::expected<std::size_t, Error> read(std::span<std::byte> out) override {
    const auto wanted = static_cast<std::uint64_t>(out.size());
    const auto count = static_cast<std::streamsize>(std::min(wanted, size_ - position_));
    if (count == 0) return 0;
    stream_.read(reinterpret_cast<char*>(out.data()), count);
    const auto got = stream_.gcount();
    // Must come before clear(), which would wipe the bad bit along with the end-of-file state.
    if (stream_.bad()) return std::unexpected(Error{"read failed"});
    stream_.clear();
    position_ += static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
  }

  std::expected<void, Error> seek(std::uint64_t offset) override {
    if (offset > size_) return std::unexpected(Error{"seek past the end"});
    stream_.clear();
    stream_.seekg(static_cast<std::streamoff>(offset));
    if (!stream_) return std::unexpected(Error{"seek failed"});
    position_ = offset;
    return {};
  }

  std::uint64_t position() const override { return position_; }
  std::uint64_t size() const override { return size_; }

 private:
  std::ifstream stream_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<ByteSource>, Error> open_file_source(const std::filesystem::path& file) {
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (ec) return std::unexpected(Error{ec.message()});
  // Checked before opening, since opening a FIFO for reading would block until a writer appears.
  if (!std::filesystem::is_regular_file(status)) return std::unexpected(Error{"not a regular file"});

  // Zeroed so that a stale value from an earlier call is not reported as the cause.
  errno = 0;
  std::ifstream stream(file, std::ios::binary);
  if (!stream) {
    const int cause = errno;
    return std::unexpected(
        Error{cause != 0 ? std::generic_category().message(cause) : std::string("cannot open for reading")});
  }
  stream.seekg(0, std::ios::end);
  const auto end = stream.tellg();
  stream.seekg(0, std::ios::beg);
  if (!stream || end < 0) return std::unexpected(Error{"cannot find the file's length"});
  return std::make_unique<FileSource>(std::move(stream), static_cast<std::uint64_t>(end));
}

}  // namespace quorveen

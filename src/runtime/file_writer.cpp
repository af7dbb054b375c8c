#include "runtime/file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstring>

namespace tessaril::files {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Writes all bytes, retrying short writes and interruptions.
bool write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

FileWriter::FileWriter(std::filesystem::path path) : path_(std::move(path)) {}

void FileWriter::set_step_hook(std::function<void(SaveStep)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

runtime::Result<SaveOutcome> FileWriter::save(std::string_view bytes) {
  std::uint64_t seq;
  {
    std::lock_guard lock(mutex_);
    seq = ++unsequenced_;
  }
  return save(bytes, seq);
}

runtime::Result<SaveOutcome> FileWriter::save(std::string_view bytes, std::uint64_t sequence) {
  std::lock_guard lock(mutex_);
  if (any_written_ && sequence < newest_written_) return SaveOutcome::skipped_older;

  const auto folder = path_.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return tl::unexpected("could not create " + folder.string() + ": " + ec.message());
  }
  auto tmp = path_;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return tl::unexpected("could not open " + tmp.string() + ": " + errno_text(errno));
  if (hook_) hook_(SaveStep::opened);
  if (!write_all(fd, bytes)) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return tl::unexpected("could not write " + tmp.string() + ": " + errno_text(err));
  }
  if (hook_) hook_(SaveStep::written);
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return tl::unexpected("could not flush " + tmp.string() + ": " + errno_text(err));
  }
  ::close(fd);
  if (hook_) hook_(SaveStep::flushed);
  if (::rename(tmp.c_str(), path_.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return tl::unexpected("could not replace " + path_.string() + ": " + errno_text(err));
  }
  // Make the rename itself durable.
  if (!folder.empty()) {
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  if (hook_) hook_(SaveStep::renamed);
  any_written_ = true;
  newest_written_ = sequence;
  return SaveOutcome::written;
}

std::shared_ptr<FileWriter> FileWriters::writer_for(const std::filesystem::path& path) {
  std::error_code ec;
  auto key = std::filesystem::absolute(path, ec);
  if (ec) key = path;
  key = key.lexically_normal();
  std::lock_guard lock(mutex_);
  auto& writer = writers_[key];
  if (!writer) writer = std::make_shared<FileWriter>(path);
  return writer;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  // Opened without waiting (a named pipe would wait for a writer for ever),
  // then taken only when it is a regular file of a bounded size.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uintmax_t>(st.st_size) > max_read_bytes) return std::nullopt;
  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  // One byte past the limit tells a file that grew while it was read.
  for (;;) {
    if (got == out.size()) {
      if (out.size() > max_read_bytes) return std::nullopt;
      out.resize(std::min(out.size() + 65536, max_read_bytes + 1));
    }
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max_read_bytes) return std::nullopt;
  out.resize(got);
  return out;
}

}  // namespace tessaril::files

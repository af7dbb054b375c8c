#include "platform/linux/unix_single_instance.h"

#include "runtime/private_folder.h"
#include "runtime/result.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace tessaril::platform::xdg {

namespace fs = std::filesystem;

namespace {

std::string system_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

runtime::Result<Fd> open_lock(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return tl::unexpected(system_text(path.string()));
  return fd;
}

runtime::Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(addr.sun_path)) return tl::unexpected(text + ": the path is too long for a socket");
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

void set_time_limit(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The working folder and then each argument, each ended by a NUL byte
// (arguments cannot hold one).
std::string encode(const Launch& launch) {
  std::string out = launch.working_folder;
  out += '\0';
  for (const auto& a : launch.arguments) {
    out += a;
    out += '\0';
  }
  return out;
}

std::optional<Launch> decode(const std::string& bytes) {
  if (bytes.empty() || bytes.back() != '\0') return std::nullopt;
  Launch launch;
  std::size_t start = 0;
  bool first = true;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    std::string part = bytes.substr(start, end - start);
    if (first) launch.working_folder = std::move(part);
    else launch.arguments.push_back(std::move(part));
    first = false;
    start = end + 1;
  }
  return launch;
}

constexpr char answer_taken = 'k';

class UnixSingleInstance final : public SingleInstance {
 public:
  explicit UnixSingleInstance(UnixSingleInstanceOptions options) : o_(std::move(options)) {}

  ~UnixSingleInstance() override {
    if (!listener_) return;
    // Ends like it began: under the claim lock, the socket gone before the
    // instance lock. A claim that came through an exec may live on in
    // another process (the watcher of an update's trial holds it too): its
    // socket stays, and a later first instance replaces it.
    auto claim_lock = open_lock(o_.runtime_folder / "claim.lock");
    if (claim_lock) ::flock(claim_lock->get(), LOCK_EX);
    stop_hearing();
    listener_.reset();
    if (!adopted_) ::unlink(socket_path().c_str());
    instance_lock_.reset();
  }

  runtime::Result<ClaimOutcome> claim(const Launch& launch, LaunchHandler on_launch) override {
    if (listener_) return ClaimOutcome::first;
    if (o_.kept && adopt(*o_.kept)) {
      on_launch_ = std::move(on_launch);
      if (!o_.held) hear();
      return ClaimOutcome::first;
    }
    if (auto made = files::make_private_folder(o_.runtime_folder); !made) return tl::unexpected(made.error());
    auto claim_lock = open_lock(o_.runtime_folder / "claim.lock");
    if (!claim_lock) return tl::unexpected(claim_lock.error());
    while (::flock(claim_lock->get(), LOCK_EX) != 0) {
      if (errno != EINTR) return tl::unexpected(system_text("claim.lock"));
    }
    auto instance_lock = open_lock(o_.runtime_folder / "instance.lock");
    if (!instance_lock) return tl::unexpected(instance_lock.error());
    if (::flock(instance_lock->get(), LOCK_EX | LOCK_NB) == 0) {
      auto listening = listen_here();
      if (!listening) return tl::unexpected(listening.error());
      instance_lock_ = std::move(*instance_lock);
      on_launch_ = std::move(on_launch);
      if (!o_.held) hear();
      return ClaimOutcome::first;
    }
    if (errno != EWOULDBLOCK) return tl::unexpected(system_text("instance.lock"));
    return hand_over(launch, std::move(*claim_lock));
  }

  ExecHandover hold() override {
    if (!listener_) return {};
    stop_hearing();
    std::vector<int> kept{instance_lock_.get(), listener_.get()};
    std::string named = descriptor_list(kept);
    return {std::move(kept), {kept_claim_argument, std::move(named)}};
  }

  void hear() override {
    if (listener_ && !thread_.joinable()) thread_ = std::thread([this] { serve(); });
  }

 private:
  UnixSingleInstanceOptions o_;
  Fd instance_lock_;
  Fd listener_;
  Fd stop_;
  std::thread thread_;
  LaunchHandler on_launch_;
  bool adopted_ = false;

  void stop_hearing() {
    if (!thread_.joinable()) return;
    std::uint64_t one = 1;
    (void)!::write(stop_.get(), &one, sizeof one);  // a full counter still wakes the thread
    thread_.join();
    (void)!::read(stop_.get(), &one, sizeof one);  // heard again later, it must not stop at once
  }

  // Takes the claim handed through the exec when it is this folder's: the
  // lock on instance.lock and the socket listening at instance.sock. Else
  // its descriptors go, and the claim is made anew.
  bool adopt(const KeptClaim& kept) {
    Fd lock(kept.lock), listener(kept.socket);
    struct stat held {}, named {};
    if (::fstat(lock.get(), &held) != 0 || ::stat((o_.runtime_folder / "instance.lock").c_str(), &named) != 0 ||
        held.st_ino != named.st_ino || held.st_dev != named.st_dev || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
      return false;
    int listening = 0;
    socklen_t size = sizeof listening;
    sockaddr_un bound{};
    socklen_t bound_size = sizeof bound;
    if (::getsockopt(listener.get(), SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &bound_size) != 0 ||
        bound.sun_family != AF_UNIX || socket_path().string() != bound.sun_path)
      return false;
    Fd stop(::eventfd(0, EFD_CLOEXEC));
    if (!stop) return false;
    for (int fd : {lock.get(), listener.get()}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    instance_lock_ = std::move(lock);
    listener_ = std::move(listener);
    stop_ = std::move(stop);
    adopted_ = true;
    return true;
  }

  fs::path socket_path() const { return o_.runtime_folder / "instance.sock"; }

  runtime::Result<> listen_here() {
    auto addr = socket_address(socket_path());
    if (!addr) return tl::unexpected(addr.error());
    ::unlink(socket_path().c_str());  // left by an instance that crashed
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return tl::unexpected(system_text("socket"));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
      return tl::unexpected(system_text(socket_path().string()));
    if (::listen(fd.get(), 16) != 0) return tl::unexpected(system_text(socket_path().string()));
    Fd stop(::eventfd(0, EFD_CLOEXEC));
    if (!stop) return tl::unexpected(system_text("eventfd"));
    listener_ = std::move(fd);
    stop_ = std::move(stop);
    return {};
  }

  runtime::Result<ClaimOutcome> hand_over(const Launch& launch, Fd claim_lock) {
    auto addr = socket_address(socket_path());
    if (!addr) return tl::unexpected(addr.error());
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return tl::unexpected(system_text("socket"));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
      return tl::unexpected(system_text("the running instance could not be reached at " + socket_path().string()));
    claim_lock.reset();
    set_time_limit(fd.get(), o_.answer_limit);
    if (!write_all(fd.get(), encode(launch)) || ::shutdown(fd.get(), SHUT_WR) != 0)
      return tl::unexpected(system_text("the arguments could not be handed to the running instance"));
    char answer = 0;
    ssize_t n;
    do n = ::recv(fd.get(), &answer, 1, 0);
    while (n < 0 && errno == EINTR);
    if (n != 1 || answer != answer_taken) {
      if (n == 0) errno = ECONNRESET;
      return tl::unexpected(system_text("the running instance did not confirm the hand-over"));
    }
    return ClaimOutcome::handed_over;
  }

  void serve() {
    while (true) {
      pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      Fd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer) continue;
      set_time_limit(peer.get(), o_.answer_limit);
      std::string bytes;
      char buffer[4096];
      ssize_t n;
      while ((n = ::recv(peer.get(), buffer, sizeof buffer, 0)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
      }
      if (n != 0) continue;  // a launch that stalled or broke off: nothing was handed over
      auto launch = decode(bytes);
      if (!launch) continue;
      write_all(peer.get(), std::string(1, answer_taken));
      peer.reset();
      try {
        if (on_launch_) on_launch_(std::move(*launch));
      } catch (...) {
        // The handler's failure is its own; later launches are still heard.
      }
    }
  }
};

}  // namespace

std::unique_ptr<SingleInstance> make_unix_single_instance(UnixSingleInstanceOptions options) {
  return std::make_unique<UnixSingleInstance>(std::move(options));
}

std::optional<KeptClaim> kept_claim(int argc, const char* const* argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (!argv[i] || std::strcmp(argv[i], kept_claim_argument) != 0) continue;
    const auto fds = descriptors_in(argv[i + 1]);
    if (fds.size() != 2 || fds[0] == fds[1]) return std::nullopt;
    for (int fd : fds)
      if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return std::nullopt;
    return KeptClaim{fds[0], fds[1]};
  }
  return std::nullopt;
}

Launch this_launch(int argc, char** argv) {
  Launch launch;
  for (int i = 0; i < argc; ++i) launch.arguments.emplace_back(argv[i]);
  std::error_code ec;
  launch.working_folder = fs::current_path(ec).string();
  return launch;
}

}  // namespace tessaril::platform::xdg

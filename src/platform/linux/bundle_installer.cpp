#include "platform/linux/bundle_installer.h"

#include "runtime/log.h"
#include "runtime/timer_thread.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace tessaril::platform::linux_install {
namespace {

namespace fs = std::filesystem;
using runtime::Result;

constexpr const char* link_name = "current";
constexpr const char* could_not_start_text = "the new version could not start on this computer";
constexpr std::string_view incoming_prefix = ".incoming-";
constexpr std::string_view link_prefix = ".current-";
constexpr const char* trial_name = "trial";
constexpr std::string_view trial_prefix = ".trial-";
// What the new version on trial says to its watcher, and what the version
// that ran says when it could not start it and goes back itself.
constexpr char came_up_word = 'y';
constexpr char stand_down_word = 'n';

std::string system_error(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

// A version as a folder name: a digit, then digits, letters, ".", "+" and
// "-" (so never the link's own name, nor a hidden or parent folder).
bool is_version_name(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() < '0' || name.front() > '9') return false;
  for (char c : name) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                    c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Owned by this user and written by nobody else.
Result<> only_ours(const fs::path& folder) {
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0) return tl::unexpected(system_error(folder.c_str(), errno));
  if (!S_ISDIR(st.st_mode)) return tl::unexpected(folder.string() + " is not a folder");
  if (st.st_uid != geteuid()) return tl::unexpected(folder.string() + " belongs to another user");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return tl::unexpected(folder.string() + " may be written by other users");
  return {};
}

Result<> sync_path(const fs::path& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return tl::unexpected(system_error(path.c_str(), errno));
  const int rc = fsync(fd);
  const int error = errno;
  close(fd);
  if (rc != 0) return tl::unexpected(system_error(path.c_str(), error));
  return {};
}

using Digest = std::array<unsigned char, 32>;

// A bundle's entry name as a relative path of plain parts ("./" and empty
// parts dropped); none for an absolute name or one with "..".
std::optional<std::vector<std::string>> plain_parts(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  while (!name.empty()) {
    const auto slash = name.find('/');
    const auto part = name.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return parts;
}

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

// Whether a link at `parts` pointing to `target` stays inside the folder by
// its text alone (so not absolute, and never above the folder).
bool link_stays_inside(const std::vector<std::string>& parts, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::vector<std::string> at(parts.begin(), parts.end() - 1);  // the link's own folder
  while (!target.empty()) {
    const auto slash = target.find('/');
    const auto part = target.substr(0, slash);
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
    } else if (!part.empty() && part != ".") {
      at.emplace_back(part);
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return true;
}

// The links of a bundle (their paths and targets) and where each lands once
// the system follows every link of the bundle on its way, as it will: a
// target that reads as inside by its text may still lead out through
// another link ("a/b -> .." then "x -> a/b/../.."), whichever came first.
class BundleLinks {
 public:
  enum class Landing { inside, outside, loop };

  void add(const std::string& relative, std::string target) { targets_.emplace(relative, std::move(target)); }
  bool has(const std::string& relative) const { return targets_.count(relative) != 0; }

  // Where the link at `relative` (a path of plain parts) lands, followed as
  // the system would.
  Landing landing(const std::string& relative) const {
    std::vector<std::string> at;
    int hops = 0;
    return follow(at, relative, hops);
  }

 private:
  // Walks `text` from `at`, replacing each link of the bundle met on the way
  // by where it leads; `at` ends where the walk lands.
  Landing follow(std::vector<std::string>& at, std::string_view text, int& hops) const {
    if (!text.empty() && text.front() == '/') return Landing::outside;
    while (!text.empty()) {
      const auto slash = text.find('/');
      const auto part = text.substr(0, slash);
      if (part == "..") {
        if (at.empty()) return Landing::outside;
        at.pop_back();
      } else if (!part.empty() && part != ".") {
        at.emplace_back(part);
        if (auto link = targets_.find(joined(at, at.size())); link != targets_.end()) {
          // The system's own limit on links followed in one path.
          if (++hops > 40) return Landing::loop;
          at.pop_back();
          if (auto landed = follow(at, link->second, hops); landed != Landing::inside) return landed;
        }
      }
      if (slash == std::string_view::npos) break;
      text.remove_prefix(slash + 1);
    }
    return Landing::inside;
  }

  std::map<std::string, std::string> targets_;
};

struct Unpacked {
  std::map<std::string, Digest> files;  // relative path → digest of what was written
  std::set<std::string> paths;          // every path made: folders, files and links
};

struct ArchiveReader {
  archive* a = archive_read_new();
  ~ArchiveReader() { archive_read_free(a); }
};

class Unpacker {
 public:
  Unpacker(const fs::path& into, const BundleInstallerOptions& options) : into_(into), options_(options) {}

  Result<Unpacked> run(std::string_view bundle) {
    ArchiveReader reader;
    archive_read_support_filter_gzip(reader.a);
    archive_read_support_format_tar(reader.a);
    if (archive_read_open_memory(reader.a, bundle.data(), bundle.size()) != ARCHIVE_OK)
      return tl::unexpected(unreadable(reader.a));
    std::size_t entries = 0;
    for (;;) {
      archive_entry* entry = nullptr;
      const int rc = archive_read_next_header(reader.a, &entry);
      if (rc == ARCHIVE_EOF) break;
      if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return tl::unexpected(unreadable(reader.a));
      if (++entries > options_.max_entries)
        return tl::unexpected("the bundle holds more than " + std::to_string(options_.max_entries) + " entries");
      if (auto taken = take(reader.a, entry); !taken) return tl::unexpected(taken.error());
    }
    if (entries == 0) return tl::unexpected(std::string("the bundle is empty"));
    // Only once every link is made can it be told where each one leads.
    for (const auto& [relative, name] : link_names_) {
      switch (links_.landing(relative)) {
        case BundleLinks::Landing::inside: break;
        case BundleLinks::Landing::outside: return tl::unexpected("the bundle holds a link that leaves its folder: " + name);
        case BundleLinks::Landing::loop: return tl::unexpected("the bundle holds a loop of links: " + name);
      }
    }
    return std::move(out_);
  }

 private:
  static std::string unreadable(archive* a) {
    const char* why = archive_error_string(a);
    return std::string("the bundle is not a readable .tar.gz") + (why ? std::string(": ") + why : std::string());
  }

  Result<> take(archive* a, archive_entry* entry) {
    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    auto parts = plain_parts(name);
    if (!parts) return tl::unexpected("the bundle holds a path outside its folder: " + name);
    const auto type = archive_entry_filetype(entry);
    if (parts->empty()) {
      if (type == AE_IFDIR) return {};  // the bundle's own top folder, "./"
      return tl::unexpected(std::string("the bundle holds an entry without a name"));
    }
    if (archive_entry_hardlink(entry)) return tl::unexpected("the bundle holds a hard link: " + name);
    // Nothing is written through a link of the bundle's own.
    for (std::size_t i = 1; i < parts->size(); ++i)
      if (links_.has(joined(*parts, i))) return tl::unexpected("the bundle writes through its link: " + name);
    const std::string relative = joined(*parts, parts->size());
    if (auto made = make_parents(*parts); !made) return made;
    const fs::path path = into_ / relative;

    switch (type) {
      case AE_IFDIR: return make_folder(relative);
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        if (!target || !link_stays_inside(*parts, target))
          return tl::unexpected("the bundle holds a link that leaves its folder: " + name);
        if (symlink(target, path.c_str()) != 0) return tl::unexpected(already_or(errno, name));
        links_.add(relative, target);
        link_names_.emplace_back(relative, name);
        out_.paths.insert(relative);
        return {};
      }
      case AE_IFREG: return write_file(a, entry, relative, name);
      default: return tl::unexpected("the bundle holds a device or another special file: " + name);
    }
  }

  static std::string already_or(int error, const std::string& name) {
    if (error == EEXIST) return "the bundle holds " + name + " twice";
    return system_error(name.c_str(), error);
  }

  Result<> make_folder(const std::string& relative) {
    const fs::path path = into_ / relative;
    if (mkdir(path.c_str(), 0755) != 0) {
      struct stat st {};
      if (errno != EEXIST || lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !out_.paths.count(relative))
        return tl::unexpected(already_or(EEXIST, relative));
    }
    out_.paths.insert(relative);
    return {};
  }

  Result<> make_parents(const std::vector<std::string>& parts) {
    for (std::size_t i = 1; i < parts.size(); ++i) {
      const std::string folder = joined(parts, i);
      if (out_.paths.count(folder)) {
        if (out_.files.count(folder)) return tl::unexpected("the bundle writes below its file: " + folder);
        continue;
      }
      if (auto made = make_folder(folder); !made) return made;
    }
    return {};
  }

  Result<> write_file(archive* a, archive_entry* entry, const std::string& relative, const std::string& name) {
    const auto announced = archive_entry_size(entry);
    if (announced < 0 || static_cast<std::uint64_t>(announced) > options_.max_unpacked_bytes - total_)
      return too_large();
    // The owner may always read and write; nobody else may write; no set-id bits.
    const mode_t mode = (archive_entry_perm(entry) & 0755) | 0600;
    const fs::path path = into_ / relative;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return tl::unexpected(already_or(errno, name));
    struct Closer {
      int fd;
      ~Closer() { close(fd); }
    } closer{fd};
    crypto_generichash_state hash;
    crypto_generichash_init(&hash, nullptr, 0, 32);
    for (;;) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int rc = archive_read_data_block(a, &block, &size, &offset);
      if (rc == ARCHIVE_EOF) break;
      if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return tl::unexpected(unreadable(a));
      if (size > options_.max_unpacked_bytes - total_) return too_large();
      total_ += size;
      // Blocks come in order in a .tar.gz; a gap (a sparse file) is refused.
      if (static_cast<std::uint64_t>(offset) != written_of(fd))
        return tl::unexpected("the bundle holds a sparse file: " + name);
      const auto* bytes = static_cast<const char*>(block);
      for (std::size_t done = 0; done < size;) {
        const auto n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return tl::unexpected(system_error(name.c_str(), errno));
        done += static_cast<std::size_t>(n);
      }
      crypto_generichash_update(&hash, static_cast<const unsigned char*>(block), size);
    }
    Digest digest{};
    crypto_generichash_final(&hash, digest.data(), digest.size());
    out_.files[relative] = digest;
    out_.paths.insert(relative);
    return {};
  }

  static std::uint64_t written_of(int fd) {
    const auto at = lseek(fd, 0, SEEK_CUR);
    return at < 0 ? 0 : static_cast<std::uint64_t>(at);
  }

  Result<> too_large() const {
    return tl::unexpected("the bundle unpacks to more than " + std::to_string(options_.max_unpacked_bytes >> 20) +
                          " MB");
  }

  fs::path into_;
  const BundleInstallerOptions& options_;
  Unpacked out_;
  BundleLinks links_;
  std::vector<std::pair<std::string, std::string>> link_names_;  // each link's path and its name in the bundle, in order
  std::uint64_t total_ = 0;
};

// What was unpacked, read back from the disk: every file holds what was
// written (and reaches the disk), nothing else is there, and the program is
// an executable file.
Result<> check_unpacked(const fs::path& folder, const Unpacked& unpacked, const std::string& program_name) {
  for (const auto& [relative, digest] : unpacked.files) {
    const fs::path path = folder / relative;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return tl::unexpected(system_error(relative.c_str(), errno));
    crypto_generichash_state hash;
    crypto_generichash_init(&hash, nullptr, 0, 32);
    std::array<unsigned char, 1 << 16> buffer{};
    ssize_t n = 0;
    while ((n = read(fd, buffer.data(), buffer.size())) > 0) crypto_generichash_update(&hash, buffer.data(), static_cast<std::size_t>(n));
    const int read_error = n < 0 ? errno : 0;
    const int sync_rc = fsync(fd);
    close(fd);
    if (read_error) return tl::unexpected(system_error(relative.c_str(), read_error));
    if (sync_rc != 0) return tl::unexpected(system_error(relative.c_str(), errno));
    Digest found{};
    crypto_generichash_final(&hash, found.data(), found.size());
    if (found != digest) return tl::unexpected("the unpacked " + relative + " differs from the bundle");
  }
  std::error_code ec;
  std::size_t present = 0;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    ++present;
    if (!unpacked.paths.count(it->path().lexically_relative(folder).string()))
      return tl::unexpected("the unpacked version holds " + it->path().filename().string() + ", which the bundle does not");
  }
  if (ec) return tl::unexpected(system_error(folder.c_str(), ec.value()));
  if (present != unpacked.paths.size()) return tl::unexpected(std::string("the unpacked version lacks part of the bundle"));
  struct stat st {};
  const fs::path program = folder / "bin" / program_name;
  if (lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
    return tl::unexpected("the bundle holds no program bin/" + program_name);
  for (const auto& relative : unpacked.paths)
    if (!unpacked.files.count(relative)) {
      struct stat f {};
      if (lstat((folder / relative).c_str(), &f) == 0 && S_ISDIR(f.st_mode))
        if (auto synced = sync_path(folder / relative, O_RDONLY | O_DIRECTORY); !synced) return synced;
    }
  return sync_path(folder, O_RDONLY | O_DIRECTORY);
}

std::string random_suffix() {
  std::array<unsigned char, 6> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The switch of `current` to `version`: a new link beside the old one,
// renamed over it at once, and the folder flushed (a failure of that only logged).
Result<> point_link_at(const fs::path& root, const std::string& version) {
  const fs::path next_link = root / (std::string(link_prefix) + random_suffix());
  if (symlink(version.c_str(), next_link.c_str()) != 0) return tl::unexpected(system_error(next_link.c_str(), errno));
  if (rename(next_link.c_str(), (root / link_name).c_str()) != 0) {
    const int error = errno;
    unlink(next_link.c_str());
    return tl::unexpected(system_error((root / link_name).c_str(), error));
  }
  if (auto synced = sync_path(root, O_RDONLY | O_DIRECTORY); !synced)
    log::get("update")->warn("the install folder was not flushed to the disk: {}", synced.error());
  return {};
}

// The install root of `program` run from the folder of `version`
// (<root>/<version>/bin/<program>); empty when it is run from no such folder.
fs::path root_of(const fs::path& program, const std::string& version) {
  const fs::path bin = program.parent_path();
  const fs::path version_folder = bin.parent_path();
  const fs::path root = version_folder.parent_path();
  if (program.empty() || bin.filename() != "bin" || version_folder.filename() != version || root == version_folder)
    return {};
  return root;
}

// A trial's record: the version that ran and the one on trial, a line each.
struct TrialRecord {
  std::string from, to;
};

std::optional<TrialRecord> read_trial(const fs::path& root) {
  const int fd = open((root / trial_name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  char buffer[160];
  const auto n = read(fd, buffer, sizeof buffer);
  close(fd);
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof buffer) return std::nullopt;
  const std::string text(buffer, static_cast<std::size_t>(n));
  const auto first = text.find('\n');
  if (first == std::string::npos || text.back() != '\n') return std::nullopt;
  TrialRecord record{text.substr(0, first), text.substr(first + 1, text.size() - first - 2)};
  if (!is_version_name(record.from) || !is_version_name(record.to) || record.from == record.to) return std::nullopt;
  return record;
}

// Writes the record whole (a file of its own renamed into place) and gives
// it open and locked: the lock says somebody answers for the trial.
Result<int> write_trial(const fs::path& root, const TrialRecord& record) {
  const fs::path next = root / (std::string(trial_prefix) + random_suffix());
  const int fd = open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return tl::unexpected(system_error(next.c_str(), errno));
  const std::string text = record.from + "\n" + record.to + "\n";
  if (flock(fd, LOCK_EX) != 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      fsync(fd) != 0 || rename(next.c_str(), (root / trial_name).c_str()) != 0) {
    const int error = errno;
    close(fd);
    unlink(next.c_str());
    return tl::unexpected(system_error((root / trial_name).c_str(), error));
  }
  if (auto synced = sync_path(root, O_RDONLY | O_DIRECTORY); !synced)
    log::get("update")->warn("the install folder was not flushed to the disk: {}", synced.error());
  return fd;
}

void remove_trial(const fs::path& root, const std::string& to) {
  if (auto record = read_trial(root); !record || record->to != to) return;
  unlink((root / trial_name).c_str());
  if (auto synced = sync_path(root, O_RDONLY | O_DIRECTORY); !synced)
    log::get("update")->warn("the install folder was not flushed to the disk: {}", synced.error());
}

// The version that ran before the trial of `to` is what starts again:
// `current` on `from`, the folder of `to` and its trial record gone.
Result<> undo_trial(const fs::path& root, const std::string& from, const std::string& to) {
  std::error_code ec;
  if (const auto target = fs::read_symlink(root / link_name, ec); ec || target != fs::path(from))
    if (auto pointed = point_link_at(root, from); !pointed) return pointed;
  fs::remove_all(root / to, ec);
  if (ec) log::get("update")->info("the version that did not start was not removed: {}", ec.message());
  remove_trial(root, to);
  return {};
}

// A descriptor of this very process: it stays this process's through an
// exec, and tells whoever holds it when the process has ended.
int descriptor_of_self() { return static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0)); }

bool send_word(int fd, char word) { return send(fd, &word, 1, MSG_NOSIGNAL) == 1; }

class BundleInstallerImpl final : public BundleInstaller {
 public:
  explicit BundleInstallerImpl(BundleInstallerOptions options) : options_(std::move(options)) {}
  ~BundleInstallerImpl() override {
    if (trial_lock_ >= 0) close(trial_lock_);
  }

  Result<> check_installed() const override {
    auto place = find_place();
    if (!place) return tl::unexpected(place.error());
    return {};
  }

  fs::path launch_path() const override {
    auto place = find_place();
    if (!place) return options_.program;
    return place->root / link_name / "bin" / options_.program_name;
  }

  Result<fs::path> install(std::string_view bundle, const std::string& version) override {
    if (sodium_init() < 0) return tl::unexpected(std::string("the installer could not start"));
    auto place = find_place();
    if (!place) return tl::unexpected(place.error());
    const fs::path root = place->root;
    if (!is_version_name(version)) return tl::unexpected("\"" + version + "\" is no version to install");
    if (version == options_.running_version) return tl::unexpected("Tessaril " + version + " is the version running");
    clear_leftovers(root);

    // Unpacked where nobody else may look until it is whole.
    std::string pattern = (root / (std::string(incoming_prefix) + version + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) return tl::unexpected(system_error(root.c_str(), errno));
    const fs::path incoming = pattern;
    struct Leftover {
      fs::path path;
      ~Leftover() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
      }
    } leftover{incoming};

    auto unpacked = Unpacker(incoming, options_).run(bundle);
    if (!unpacked) return tl::unexpected(unpacked.error());
    if (auto checked = check_unpacked(incoming, *unpacked, options_.program_name); !checked)
      return tl::unexpected(checked.error());
    if (chmod(incoming.c_str(), 0755) != 0) return tl::unexpected(system_error(incoming.c_str(), errno));

    const fs::path folder = root / version;
    std::error_code ec;
    fs::remove_all(folder, ec);  // what a killed install of this version left; never the running one
    if (ec) return tl::unexpected(system_error(folder.c_str(), ec.value()));
    if (rename(incoming.c_str(), folder.c_str()) != 0) return tl::unexpected(system_error(folder.c_str(), errno));
    leftover.path = folder;

    // Started once where it will run, before anything points to it: a
    // program that cannot run here (an interpreter or a library missing,
    // another processor's) is refused while this version still starts.
    const fs::path program = folder / "bin" / options_.program_name;
    if (auto started = check_start(program, version, options_.check_limit); !started) {
      log::get("update")->warn("the new version could not start on this computer: {}", started.error());
      return tl::unexpected(std::string(could_not_start_text));
    }

    // On trial from before the switch, so no start ever finds the new
    // version in `current` without its record.
    auto record = write_trial(root, {place->version, version});
    if (!record) return tl::unexpected(record.error());
    if (auto pointed = point_link_at(root, version); !pointed) {
      remove_trial(root, version);
      close(*record);
      return tl::unexpected(pointed.error());
    }
    if (trial_lock_ >= 0) close(trial_lock_);
    trial_lock_ = *record;
    leftover.path.clear();
    keep_only(root, {version, place->version});
    return program;
  }

  Result<fs::path> roll_back(const std::string& version) override {
    const fs::path program = options_.program;
    const fs::path version_folder = program.parent_path().parent_path();
    const fs::path root = version_folder.parent_path();
    if (!is_version_name(version) || version == options_.running_version || program.empty() ||
        version_folder.filename() != options_.running_version || root.empty())
      return tl::unexpected("Tessaril " + version + " is no version to go back from");
    std::error_code ec;
    const auto target = fs::read_symlink(root / link_name, ec);
    if (ec || (target != fs::path(options_.running_version) && target != fs::path(version)))
      return tl::unexpected(root.string() + "/" + link_name + " names neither version");
    if (auto undone = undo_trial(root, options_.running_version, version); !undone) return tl::unexpected(undone.error());
    return program;
  }

  Result<> start_on_trial(const fs::path& program) override {
    const std::string version = program.parent_path().parent_path().filename().string();
    // The watcher hears the new version on one end of a socket pair, and
    // sees it end on a descriptor of this process, which becomes the new
    // version's.
    int said[2] = {-1, -1};
    const int self = descriptor_of_self();
    bool watched = false;
    if (trial_lock_ >= 0 && self >= 0 && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, said) == 0)
      watched = start_watcher(program, version, said[0], self);
    for (int fd : {said[0], self})
      if (fd >= 0) close(fd);
    if (!watched) {
      if (said[1] >= 0) close(said[1]);
      return start_again(version, "no watcher could be started for it");
    }
    log::flush();
    auto started = exec_program(program, {update_trial_argument, std::to_string(said[1])}, {said[1]});
    // This process goes back itself; the watcher only ends.
    (void)send_word(said[1], stand_down_word);
    close(said[1]);
    return start_again(version, started.error());
  }

 private:
  struct Place {
    fs::path root;
    std::string version;  // the running version's folder name
  };

  Result<Place> find_place() const {
    const fs::path root = root_of(options_.program, options_.running_version);
    const fs::path version_folder = root / options_.running_version;
    const std::string not_installed =
        "Tessaril runs from " + options_.program.parent_path().string() + ", not from an install folder of its own";
    if (root.empty()) return tl::unexpected(not_installed);
    std::error_code ec;
    const auto target = fs::read_symlink(root / link_name, ec);
    if (ec || target != fs::path(options_.running_version)) return tl::unexpected(not_installed);
    if (auto ours = only_ours(root); !ours) return tl::unexpected("the install folder is not safe to update: " + ours.error());
    if (auto ours = only_ours(version_folder); !ours)
      return tl::unexpected("the install folder is not safe to update: " + ours.error());
    return Place{root, options_.running_version};
  }

  static void clear_leftovers(const fs::path& root) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root, ec)) {
      const auto name = entry.path().filename().string();
      if (name.starts_with(incoming_prefix) || name.starts_with(link_prefix) || name.starts_with(trial_prefix))
        fs::remove_all(entry.path(), ec);
    }
  }

  // The new version and the one it replaced stay; older version folders go.
  static void keep_only(const fs::path& root, const std::set<std::string>& kept) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root, ec)) {
      const auto name = entry.path().filename().string();
      if (name == link_name || kept.count(name) || !is_version_name(name) || !entry.is_directory(ec) ||
          entry.is_symlink(ec))
        continue;
      std::error_code removed;
      fs::remove_all(entry.path(), removed);
      if (removed) log::get("update")->info("the old version in {} was not removed: {}", entry.path().string(), removed.message());
    }
  }

  // The watcher: this version's program (`update_watch_argument`), in a
  // session of its own (a terminal's Ctrl+C meant for the program does not
  // end it) and no child of anyone who waits for it. Everything it is handed
  // is made before the fork: between the fork and the exec only what is safe
  // there runs.
  bool start_watcher(const fs::path& program, const std::string& version, int said, int self) {
    const fs::path root = program.parent_path().parent_path().parent_path();
    const fs::path watcher = options_.watcher.empty() ? options_.program : options_.watcher;
    const std::vector<std::string> words{watcher.string(),
                                         update_watch_argument,
                                         options_.program.string(),
                                         root.string(),
                                         options_.running_version,
                                         version,
                                         std::to_string(said),
                                         std::to_string(self),
                                         std::to_string(trial_lock_),
                                         std::to_string(options_.trial_limit.count())};
    std::vector<char*> argv;
    for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    const int kept[] = {said, self, trial_lock_};
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
      const pid_t grandchild = fork();
      if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
      setsid();
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
      for (int fd : kept) fcntl(fd, F_SETFD, 0);
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // The new version could not be started: this version is put back and
  // starts again in its place, told that the update failed.
  Result<> start_again(const std::string& version, const std::string& why) {
    auto logger = log::get("update");
    logger->error("the new version did not start: {}; going back to the version that ran", why);
    auto back = roll_back(version);
    if (!back) {
      logger->error("the version that ran could not be put back: {}", back.error());
      log::flush();
      return tl::unexpected(why + "; " + back.error());
    }
    logger->info("Tessaril starts again from {}", back->string());
    log::flush();
    auto again = exec_program(*back, {update_failed_argument});
    logger->error("the version that ran did not start again: {}", again.error());
    log::flush();
    return tl::unexpected(why + "; " + again.error());
  }

  BundleInstallerOptions options_;
  int trial_lock_ = -1;  // the record of the trial the last install began, locked
};

}  // namespace

std::unique_ptr<BundleInstaller> make_bundle_installer(BundleInstallerOptions options) {
  return std::make_unique<BundleInstallerImpl>(std::move(options));
}

fs::path running_program() {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : path;
}

Result<> exec_program(const fs::path& program, const std::vector<std::string>& arguments, const std::vector<int>& kept) {
  // Every descriptor this process holds (the single-instance lock among them)
  // closes for the new program but `kept`; standard input, output and error stay.
  if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < 65536; ++fd) {
      const int flags = fcntl(fd, F_GETFD);
      if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
  }
  for (int fd : kept) fcntl(fd, F_SETFD, 0);
  const std::string path = program.string();
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(path.c_str(), argv.data());
  const int error = errno;
  for (int fd : kept) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return tl::unexpected(system_error(path.c_str(), error));
}

namespace {

// A number of a descriptor or of milliseconds, as the updater's own arguments give it.
std::optional<long long> number_of(const char* text) {
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || n < 0) return std::nullopt;
  return n;
}

}  // namespace

std::optional<int> trial_descriptor(int argc, const char* const* argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (!argv[i] || std::strcmp(argv[i], update_trial_argument) != 0) continue;
    const auto fd = number_of(argv[i + 1]);
    if (!fd || *fd < 3 || *fd > 65535 || fcntl(static_cast<int>(*fd), F_SETFD, FD_CLOEXEC) != 0) return std::nullopt;
    return static_cast<int>(*fd);
  }
  return std::nullopt;
}

Result<> confirm_trial(const fs::path& program, const std::string& version, int descriptor) {
  Result<> out;
  if (const fs::path root = root_of(program, version); !root.empty()) {
    if (auto record = read_trial(root); record && record->to == version) {
      if (unlink((root / trial_name).c_str()) != 0 && errno != ENOENT)
        out = tl::unexpected(system_error((root / trial_name).c_str(), errno));
      else if (auto synced = sync_path(root, O_RDONLY | O_DIRECTORY); !synced)
        out = tl::unexpected(synced.error());
    }
  }
  // Its record stays when it could not go: then the watcher is not told
  // either, and the version that ran comes back.
  if (out && !send_word(descriptor, came_up_word)) out = tl::unexpected(system_error("the trial's watcher", errno));
  close(descriptor);
  return out;
}

Result<bool> go_back_from_unconfirmed_trial(const fs::path& program, const std::string& version) {
  const fs::path root = root_of(program, version);
  if (root.empty()) return false;
  const fs::path path = root / trial_name;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  // Locked: the trial is watched now (or being begun), and this start is a
  // second launch like any other.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  struct stat held {}, named {};
  if (fstat(fd, &held) != 0 || stat(path.c_str(), &named) != 0 || held.st_ino != named.st_ino) return false;
  const auto record = read_trial(root);
  if (!record || (record->to != version && record->from != version)) return false;
  auto logger = log::get("update");
  logger->warn("the update from {} to {} never said it had come up; going back to {}", record->from, record->to,
               record->from);
  if (auto undone = undo_trial(root, record->from, record->to); !undone) return tl::unexpected(undone.error());
  if (record->from == version) return true;
  const fs::path back = root / record->from / "bin" / program.filename();
  log::flush();
  auto again = exec_program(back, {update_failed_argument});
  return tl::unexpected(again.error());
}

TrialEnd await_trial(runtime::Clock& clock, runtime::MonoTime started, std::chrono::milliseconds limit,
                     const TrialNews& news) {
  return news.condition.wait_until_then(
      clock, started + limit, [&] { return news.confirmed || news.stood_down || news.ended; }, [&](bool) {
        if (news.confirmed) return TrialEnd::confirmed;
        if (news.stood_down) return TrialEnd::stood_down;
        return news.ended ? TrialEnd::ended : TrialEnd::timed_out;
      });
}

namespace {

// What the new version says, and its end, as they come.
void listen_to_trial(int said, int self, TrialNews& news) {
  pollfd polled[2] = {{said, POLLIN, 0}, {self, POLLIN, 0}};
  auto heard = [&](bool TrialNews::*what) { news.condition.change([&] { news.*what = true; }); };
  for (;;) {
    if (poll(polled, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;  // the limit decides
    }
    if (polled[0].revents) {
      char word = 0;
      const auto n = recv(said, &word, 1, MSG_DONTWAIT);
      if (n == 1 && word == came_up_word) return heard(&TrialNews::confirmed);
      if (n == 1 && word == stand_down_word) return heard(&TrialNews::stood_down);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) polled[0].fd = -1;  // nothing more will be said
    }
    if (polled[1].revents) return heard(&TrialNews::ended);
  }
}

void say(const std::string& line) { std::fprintf(stderr, "tessaril update watcher: %s\n", line.c_str()); }

}  // namespace

int watch_trial(int argc, const char* const* argv) {
  // <watcher> --update-watch <program that ran> <root> <from> <to> <said> <self> <lock> <limit ms>
  int at = 1;
  while (at < argc && std::strcmp(argv[at], update_watch_argument) != 0) ++at;
  if (argc - at != 9) {
    say("started without its trial");
    return 2;
  }
  const fs::path back = argv[at + 1], root = argv[at + 2];
  const std::string from = argv[at + 3], to = argv[at + 4];
  const auto said = number_of(argv[at + 5]), self = number_of(argv[at + 6]), lock = number_of(argv[at + 7]),
             limit = number_of(argv[at + 8]);
  if (!said || !self || !lock || !limit || !is_version_name(from) || !is_version_name(to) || from == to ||
      root_of(back, from) != root) {
    say("started with a trial it cannot read");
    return 2;
  }
  for (auto fd : {*said, *self, *lock}) fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  runtime::TimerThread timers;
  runtime::SystemClock clock(timers.executor());
  TrialNews news;
  const auto started = clock.now();
  std::thread listener([&] { listen_to_trial(static_cast<int>(*said), static_cast<int>(*self), news); });
  const auto end = await_trial(clock, started, std::chrono::milliseconds(*limit), news);
  if (end == TrialEnd::confirmed || end == TrialEnd::stood_down) {
    listener.join();
    return 0;
  }
  if (end == TrialEnd::timed_out) {
    say("Tessaril " + to + " did not say it had come up within " + std::to_string(*limit / 1000) + " s; it is ended");
    syscall(SYS_pidfd_send_signal, static_cast<int>(*self), SIGKILL, nullptr, 0u);
    news.condition.wait_until(clock, clock.now() + std::chrono::seconds(5), [&] { return news.ended; });
  } else {
    say("Tessaril " + to + " ended before it said it had come up");
  }
  if (news.ended) listener.join(); else listener.detach();
  if (auto undone = undo_trial(root, from, to); !undone) {
    say("the version that ran could not be put back: " + undone.error());
    return 1;
  }
  say("Tessaril " + from + " starts again from " + back.string());
  auto again = exec_program(back, {update_failed_argument});
  say("the version that ran did not start again: " + again.error());
  return 1;
}

namespace {

// The first line of what a program wrote, for the log.
std::string first_line(const std::string& text) {
  const auto start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  const auto end = text.find_first_of("\r\n", start);
  return text.substr(start, std::min<std::size_t>(end - start, 200));
}

std::string trimmed(const std::string& text) {
  const auto start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(start, end - start + 1);
}

struct Pipe {
  int read = -1, write = -1;
  ~Pipe() {
    if (read >= 0) close(read);
    if (write >= 0) close(write);
  }
};

}  // namespace

Result<> check_start(const fs::path& program, const std::string& version, std::chrono::milliseconds limit) {
  Pipe out, err;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return tl::unexpected(system_error("a pipe", errno));
  out.read = fds[0], out.write = fds[1];
  if (pipe2(fds, O_CLOEXEC) != 0) return tl::unexpected(system_error("a pipe", errno));
  err.read = fds[0], err.write = fds[1];

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Its own process group, so whatever it starts ends with it; the signals
  // as a new program expects them.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const std::string path = program.string();
  std::string argument = update_check_argument;
  char* const argv[] = {const_cast<char*>(path.c_str()), argument.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return tl::unexpected(system_error(path.c_str(), spawned));
  close(out.write), out.write = -1;
  close(err.write), err.write = -1;

  // What it writes, until both pipes close or the time is up; then its end.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto left_ms = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
  };
  std::string answer, complaint;
  constexpr std::size_t most = 4096;
  bool out_open = true, err_open = true;
  while ((out_open || err_open) && left_ms() > 0) {
    pollfd polled[2] = {{out_open ? out.read : -1, POLLIN, 0}, {err_open ? err.read : -1, POLLIN, 0}};
    const int ready = poll(polled, 2, std::min(left_ms(), 100));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (!(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[1024];
      const auto n = read(polled[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      std::string& into = i == 0 ? answer : complaint;
      if (n <= 0) {
        (i == 0 ? out_open : err_open) = false;
      } else if (into.size() < most) {
        into.append(buffer, static_cast<std::size_t>(std::min<std::size_t>(static_cast<std::size_t>(n), most - into.size())));
      }
    }
  }
  // Ended (and not yet reaped, so its group cannot be another's yet), or
  // still running when the time is up: either way its group goes with it.
  siginfo_t info{};
  bool ended = false;
  for (;;) {
    info.si_pid = 0;
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno != EINTR) break;
    ended = info.si_pid == pid;
    if (ended || left_ms() == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left_ms(), 10)));
  }
  kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended) {
    const auto ms = limit.count();
    return tl::unexpected(path + " did not answer within " +
                          (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms"));
  }
  const std::string said = complaint.empty() ? std::string() : " (" + first_line(complaint) + ")";
  if (WIFSIGNALED(status))
    return tl::unexpected(path + " was ended by signal " + std::to_string(WTERMSIG(status)) + said);
  if (WEXITSTATUS(status) != 0)
    return tl::unexpected(path + " ended with code " + std::to_string(WEXITSTATUS(status)) + said);
  if (trimmed(answer) != version)
    return tl::unexpected(path + " answered \"" + first_line(answer) + "\", not its version " + version);
  return {};
}

}  // namespace tessaril::platform::linux_install

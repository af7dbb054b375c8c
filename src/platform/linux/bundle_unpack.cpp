#include "platform/linux/bundle_unpack.h"

#include "platform/linux/install_root.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace tessaril::platform::linux_install {
namespace {

namespace fs = std::filesystem;
using runtime::Result;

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

struct ArchiveReader {
  archive* a = archive_read_new();
  ~ArchiveReader() { archive_read_free(a); }
};

class Unpacker {
 public:
  Unpacker(const fs::path& into, UnpackLimits limits) : into_(into), options_(limits) {}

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
  UnpackLimits options_;
  Unpacked out_;
  BundleLinks links_;
  std::vector<std::pair<std::string, std::string>> link_names_;  // each link's path and its name in the bundle, in order
  std::uint64_t total_ = 0;
};

}  // namespace

Result<Unpacked> unpack_bundle(std::string_view bundle, const fs::path& into, UnpackLimits limits) {
  return Unpacker(into, limits).run(bundle);
}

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

}  // namespace tessaril::platform::linux_install

#include "support/update_bundles.h"

#include "fake_service/website_updates.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tessaril::test {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string base64(const std::string& bytes) {
  static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {table[n >> 18], table[(n >> 12) & 63], table[(n >> 6) & 63], table[n & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += {table[n >> 18], table[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {table[n >> 18], table[(n >> 12) & 63], table[(n >> 6) & 63], '='};
  }
  return out;
}

void run_shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

BundleEntry file_entry(std::string name, std::string data, unsigned mode) {
  return {BundleEntry::Kind::file, std::move(name), std::move(data), mode};
}
BundleEntry folder_entry(std::string name) { return {BundleEntry::Kind::folder, std::move(name), {}, 0755}; }
BundleEntry link_entry(std::string name, std::string target) {
  return {BundleEntry::Kind::link, std::move(name), std::move(target), 0777};
}

std::string make_bundle(const std::vector<BundleEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* self, const void* data, size_t size) -> la_ssize_t {
        static_cast<std::string*>(self)->append(static_cast<const char*>(data), size);
        return static_cast<la_ssize_t>(size);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    archive_entry_set_mtime(entry, 1'700'000'000, 0);
    switch (e.kind) {
      case BundleEntry::Kind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, e.size >= 0 ? e.size : static_cast<la_int64_t>(e.data.size()));
        break;
      case BundleEntry::Kind::folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case BundleEntry::Kind::link:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case BundleEntry::Kind::hard_link:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
      case BundleEntry::Kind::device:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
      case BundleEntry::Kind::fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
    }
    archive_write_header(a, entry);
    if (e.kind == BundleEntry::Kind::file && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::string program_bundle(const std::string& version) {
  return make_bundle({folder_entry("./"), folder_entry("./bin"),
                      file_entry("./bin/tessaril-desktop", "#!/bin/sh\necho " + version + "\n", 0755),
                      folder_entry("./share"), folder_entry("./share/doc"),
                      file_entry("./share/doc/readme", "Tessaril " + version + "\n"), folder_entry("./lib"),
                      link_entry("./lib/current", "../bin")});
}

TestSigner::TestSigner(const std::filesystem::path& folder) : folder_(folder) {
  std::filesystem::create_directories(folder_);
  run_shell("minisign -G -W -f -p " + quoted((folder_ / "key.pub").string()) + " -s " + quoted((folder_ / "key.sec").string()) +
      " >/dev/null 2>&1");
  public_key_ = base64(read_file(folder_ / "key.pub"));
}

std::string TestSigner::sign(const std::string& bytes, const std::string& trusted_comment) const {
  static std::atomic<int> counter{0};
  const auto file = folder_ / ("signed-" + std::to_string(counter++));
  write_file(file, bytes);
  run_shell("minisign -S -s " + quoted((folder_ / "key.sec").string()) + " -m " + quoted(file.string()) + " -t " +
      quoted(trusted_comment) + " >/dev/null 2>&1");
  auto signature = read_file(file.string() + ".minisig");
  std::filesystem::remove(file);
  std::filesystem::remove(file.string() + ".minisig");
  return signature;
}

std::string TestSigner::sign_version(const std::string& bytes, const std::string& version) const {
  return sign(bytes, "version:" + version + " file:" + fake::bundle_name(version));
}

}  // namespace tessaril::test

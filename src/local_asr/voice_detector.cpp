#include "local_asr/voice_detector.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace tessaril::local_asr::engine {
namespace {

namespace fs = std::filesystem;

// Compared whole: a file of the right length with other bytes (an older or
// damaged detector) is written again.
bool same_bytes(const fs::path& path, std::string_view carried) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) != carried.size() || ec) return false;
  std::ifstream in(path, std::ios::binary);
  std::string buffer(64 * 1024, '\0');
  std::size_t at = 0;
  while (in && at < carried.size()) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n == 0 || carried.substr(at, n) != std::string_view(buffer.data(), n)) return false;
    at += n;
  }
  return at == carried.size();
}

}  // namespace

runtime::Result<fs::path> ensure_voice_detector(const fs::path& models_dir, std::string_view carried) {
  const fs::path path = models_dir / voice_detector_file;
  if (same_bytes(path, carried)) return path;
  std::error_code ec;
  fs::create_directories(models_dir, ec);
  if (ec) return tl::unexpected("the models folder could not be made: " + ec.message());
  const fs::path part = fs::path(path).concat(".part");
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(carried.data(), static_cast<std::streamsize>(carried.size()));
    out.flush();
    if (!out) return tl::unexpected(std::string("the voice detector could not be written: ") +
                                    std::error_code(errno, std::generic_category()).message());
  }
  fs::rename(part, path, ec);
  if (ec) return tl::unexpected("the voice detector could not be written: " + ec.message());
  return path;
}

}  // namespace tessaril::local_asr::engine

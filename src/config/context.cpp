#include "config/context.h"

#include "build_config.h"
#include "config/csp.h"
#include "runtime/log.h"

#include <png.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

namespace tessaril::config {
namespace {

constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;

std::uint16_t le16(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}
std::uint32_t le32(std::string_view s, std::size_t at) {
  return static_cast<std::uint32_t>(le16(s, at)) | static_cast<std::uint32_t>(le16(s, at + 2)) << 16;
}


// Box-filters (down) or repeats pixels (up) to size × size.
Picture scaled(const Picture& in, int size) {
  if (in.width == static_cast<std::uint32_t>(size) && in.height == static_cast<std::uint32_t>(size)) return in;
  const int in_w = static_cast<int>(in.width), in_h = static_cast<int>(in.height);
  Picture out;
  out.width = out.height = static_cast<std::uint32_t>(size);
  out.rgba.resize(static_cast<std::size_t>(size) * size * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const int x0 = x * in_w / size, x1 = std::max(x0 + 1, (x + 1) * in_w / size);
      const int y0 = y * in_h / size, y1 = std::max(y0 + 1, (y + 1) * in_h / size);
      unsigned sum[4] = {0, 0, 0, 0};
      unsigned n = 0;
      for (int sy = y0; sy < y1; ++sy) {
        for (int sx = x0; sx < x1; ++sx) {
          const auto* px = &in.rgba[(static_cast<std::size_t>(sy) * in_w + sx) * 4];
          for (int c = 0; c < 4; ++c) sum[c] += px[c];
          ++n;
        }
      }
      auto* o = &out.rgba[(static_cast<std::size_t>(y) * size + x) * 4];
      for (int c = 0; c < 4; ++c) o[c] = static_cast<std::uint8_t>(sum[c] / n);
    }
  }
  return out;
}

}  // namespace

runtime::Result<Picture> decode_png(std::string_view bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    return tl::unexpected(std::string("the image is not a PNG picture: ") + image.message);
  image.format = PNG_FORMAT_RGBA;
  Picture p;
  p.width = image.width;
  p.height = image.height;
  p.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return tl::unexpected("the image could not be decoded: " + why);
  }
  return p;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return std::nullopt;
    const std::size_t start = pos;
    std::uint64_t n = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
      n = n * 10 + static_cast<std::uint64_t>(text[pos] - '0');
      ++pos;
    }
    if (pos - start > 1 && text[start] == '0') return std::nullopt;
    *parts[i] = n;
    if (i < 2) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
  }
  if (pos != text.size()) return std::nullopt;
  return v;
}

runtime::Result<Picture> icon_at_size(std::string_view ico, int size) {
  if (ico.size() < 6 || le16(ico, 0) != 0 || le16(ico, 2) != 1) return tl::unexpected(std::string("not an icon file"));
  const std::size_t count = le16(ico, 4);
  if (count == 0 || ico.size() < 6 + 16 * count) return tl::unexpected(std::string("the icon file holds no image"));
  struct Entry { int size; std::string_view bytes; };
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + 16 * i;
    const int w = static_cast<unsigned char>(ico[at]) == 0 ? 256 : static_cast<unsigned char>(ico[at]);
    const std::uint32_t len = le32(ico, at + 8), off = le32(ico, at + 12);
    if (off > ico.size() || len > ico.size() - off) return tl::unexpected(std::string("the icon file is cut short"));
    entries.push_back({w, ico.substr(off, len)});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.size < b.size; });
  auto pick = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.size >= size; });
  const Entry& chosen = pick == entries.end() ? entries.back() : *pick;
  auto picture = decode_png(chosen.bytes);
  if (!picture) return tl::unexpected(picture.error());
  return scaled(*picture, size);
}

IconSource program_icon(int large_icon_size) {
  return IconSource{large_icon_size, [](int size) { return icon_at_size(embedded_icon_ico, size); }};
}

AppContext generated_context(const assets::AssetSet& asset_set, const IconSource& icon) {
  AppContext ctx;
  auto& c = ctx.config;
  c.product_name = "Tessaril";
  c.version = build::version;
  c.identifier = build::app_id;
  c.security.csp = std::string(csp::configured_policy);
  c.frontend_dist = "../ui";
  c.packaging.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                       "icons/icon.ico"};
  c.packaging.licence_file = "../LICENSE.txt";

  // Plugin settings: built here, not parsed; object keys in sorted order.
  nlohmann::ordered_json deep_link = nlohmann::ordered_json::object();
  deep_link["desktop"] = nlohmann::ordered_json::object({{"schemes", {"tessaril"}}});
  nlohmann::ordered_json updater = nlohmann::ordered_json::object();
  updater["endpoints"] = {std::string(build::website_origin) + "/desktop/latest.json"};
  updater["pubkey"] = build::update_public_key;
  updater["requireSignedVersion"] = true;
  updater["windows"] = nlohmann::ordered_json::object({{"installMode", "passive"}});
  c.plugins = nlohmann::ordered_json::object();
  c.plugins["deep-link"] = deep_link;
  c.plugins["updater"] = updater;

  const int size = icon.large_icon_size < 1 ? 32 : icon.large_icon_size;
  auto picture = icon.load ? icon.load(size) : tl::unexpected(std::string("no icon resource"));
  if (picture) {
    ctx.default_window_icon = std::move(*picture);
  } else {
    log::get()->warn("failed to load the default window icon from the application icon resource: {}",
                     picture.error());
  }

  auto version = parse_semver(c.version);
  if (!version) throw std::runtime_error("the version text " + c.version + " is not a semantic version");
  ctx.package = PackageDetails{
      c.product_name, *version, "Tessaril",
      "Tessaril for Linux: the portal in a native window, plus a recorder that captures Teams, Zoom "
      "and Meet calls on this computer without a notetaker joining.",
      "tessaril-desktop"};
  auto permissions = program_permissions();
  if (!permissions) throw std::runtime_error("the permission table could not be built: " + permissions.error());
  ctx.permissions = std::move(*permissions);
  ctx.assets = &asset_set;
  return ctx;
}

tl::expected<AppContext, ContextPanic> build_on_own_thread(std::function<AppContext()> build) {
  struct Slot {
    std::function<AppContext()> build;
    std::optional<AppContext> context;
    std::string panic;
  };
  auto slot = std::make_shared<Slot>();
  slot->build = std::move(build);

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, context_stack_bytes);
  pthread_t thread;
  auto* share = new std::shared_ptr<Slot>(slot);
  const int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        std::unique_ptr<std::shared_ptr<Slot>> mine(static_cast<std::shared_ptr<Slot>*>(arg));
        auto& s = **mine;
        try {
          s.context = s.build();
        } catch (const std::exception& e) {
          s.panic = e.what();
        } catch (...) {
          s.panic = "an exception of unknown type";
        }
        return nullptr;
      },
      share);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete share;
    return tl::unexpected(ContextPanic{ContextPanic::Kind::no_thread, "unable to create thread with 8MiB stack"});
  }
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!slot->context) return tl::unexpected(ContextPanic{ContextPanic::Kind::threw, slot->panic});
  return std::move(*slot->context);
}

}  // namespace tessaril::config

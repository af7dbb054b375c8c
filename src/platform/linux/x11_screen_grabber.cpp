#include "platform/linux/x11_screen_grabber.h"
#include "platform/linux/x11_own_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tessaril::platform::x11 {
namespace {

constexpr const char* unreadable = "the screen could not be read";

std::string error_text(Display* display, int code) {
  char text[256] = {};
  XGetErrorText(display, code, text, sizeof text);
  std::string out(unreadable);
  out.append(": ").append(text);
  return out;
}

unsigned channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const unsigned long max = mask >> shift;
  return static_cast<unsigned>(((pixel & mask) >> shift) * 255 / max);
}

// A 32-bit ZPixmap on a little-endian server: each pixel's bytes are already blue, green, red, x.
bool native_pixels(const XImage* image) {
  return image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
         image->green_mask == 0xff00 && image->blue_mask == 0xff;
}

// The image's rows as blue, green, red, x.
ScreenPicture picture_of(XImage* image, std::uint32_t width, std::uint32_t height) {
  ScreenPicture out;
  out.width = width;
  out.height = height;
  const std::size_t row = std::size_t{width} * 4;
  const bool native = native_pixels(image);
  if (native && static_cast<std::size_t>(image->bytes_per_line) == row) {
    // Copied once, without first filling the vector with zeros.
    const auto* data = reinterpret_cast<const std::uint8_t*>(image->data);
    out.pixels.assign(data, data + row * height);
    return out;
  }
  out.pixels.resize(row * height);
  if (native) {
    for (std::uint32_t y = 0; y < height; ++y)
      std::memcpy(out.pixels.data() + row * y, image->data + std::size_t(image->bytes_per_line) * y, row);
    return out;
  }
  std::uint8_t* p = out.pixels.data();
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x, p += 4) {
      const unsigned long pixel = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
      p[0] = static_cast<std::uint8_t>(channel(pixel, image->blue_mask));
      p[1] = static_cast<std::uint8_t>(channel(pixel, image->green_mask));
      p[2] = static_cast<std::uint8_t>(channel(pixel, image->red_mask));
      p[3] = 255;
    }
  return out;
}

class X11ScreenGrabber final : public ScreenGrabber {
 public:
  explicit X11ScreenGrabber(GrabberOptions options) : options_(std::move(options)) {}
  ~X11ScreenGrabber() override {
    drop_lending();
    if (!display_) return;
    drop_segment();
    release_display(display_);
  }

  Result<ScreenPicture> grab(std::int32_t left, std::int32_t top, std::uint32_t width, std::uint32_t height,
                             bool) override {
    std::lock_guard lock(mutex_);
    if (!display_ && !open()) return tl::unexpected(std::string(unreadable));
    if (width == 0 || height == 0 || width > 32767 || height > 32767) return tl::unexpected(std::string(unreadable));
    Display* d = display_;
    const Window root = DefaultRootWindow(d);
    // The X server answers a rectangle reaching past the root with an error, never with part of it. The
    // root's size is asked again only when the rectangle seems to reach past it (the screen may have grown).
    if (!inside_root(left, top, width, height) && (!read_root_size() || !inside_root(left, top, width, height)))
      return tl::unexpected(std::string(unreadable));
    if (options_.shared_memory && shm_) {
      if (auto picture = grab_shared(left, top, width, height)) return std::move(*picture);
      read_root_size();  // the screen may have shrunk
      if (!inside_root(left, top, width, height)) return tl::unexpected(std::string(unreadable));
    }
    take_error(d);
    XImage* image = XGetImage(d, root, left, top, width, height, AllPlanes, ZPixmap);
    if (const int code = take_error(d); code != 0 || !image) {
      if (image) XDestroyImage(image);
      return tl::unexpected(code ? error_text(d, code) : std::string(unreadable));
    }
    auto out = picture_of(image, width, height);
    XDestroyImage(image);
    return out;
  }

  Result<HeldPicture> grab_bands(std::int32_t left, std::int32_t top, std::uint32_t width, std::uint32_t height,
                                 std::span<const std::uint32_t> band_ends, const BandArrived& arrived) override {
    {
      std::unique_lock lock(mutex_);
      if (!display_ && !open()) return tl::unexpected(std::string(unreadable));
      if (width == 0 || height == 0 || width > 32767 || height > 32767) return tl::unexpected(std::string(unreadable));
      if (!inside_root(left, top, width, height) && (!read_root_size() || !inside_root(left, top, width, height)))
        return tl::unexpected(std::string(unreadable));
      if (options_.shared_memory && shm_ && lends_rows_as_they_are(width, height) && connect_lending())
        if (auto segment = segment_to_lend(std::size_t{width} * height * 4))
          return grab_into(std::move(segment), left, top, width, height, band_ends, arrived);
    }
    // No segment to lend (or the picture's rows need converting): a copy of its own.
    return ScreenGrabber::grab_bands(left, top, width, height, band_ends, arrived);
  }

  std::optional<PhysicalRect> foreground_window() override {
    std::lock_guard lock(mutex_);
    if (!display_ && !open()) return std::nullopt;
    Display* d = display_;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool read = XGetWindowProperty(d, DefaultRootWindow(d), active_, 0, 1, False, XA_WINDOW, &type, &format,
                                         &count, &after, &data) == Success;
    Window active = None;
    if (read && data && format == 32 && count == 1) active = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    if (active == None) return std::nullopt;
    take_error(d);
    XWindowAttributes attributes{};
    int x = 0, y = 0;
    Window child = None;
    const bool ok = XGetWindowAttributes(d, active, &attributes) &&
                    XTranslateCoordinates(d, active, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    if (take_error(d) != 0 || !ok) return std::nullopt;  // closed while it was read
    return PhysicalRect{x, y, attributes.width, attributes.height};
  }

  std::optional<PhysicalPoint> pointer() override {
    std::lock_guard lock(mutex_);
    if (!display_ && !open()) return std::nullopt;
    Window root = None, child = None;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask))
      return std::nullopt;
    return PhysicalPoint{x, y};
  }

 private:
  std::mutex mutex_;
  GrabberOptions options_;
  Display* display_ = nullptr;
  bool shm_ = false;
  Atom active_ = None;
  std::int64_t root_width_ = 0, root_height_ = 0;

  bool read_root_size() {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, DefaultRootWindow(display_), &attributes)) return false;
    root_width_ = attributes.width;
    root_height_ = attributes.height;
    return true;
  }

  bool inside_root(std::int32_t left, std::int32_t top, std::uint32_t width, std::uint32_t height) const {
    return left >= 0 && top >= 0 && std::int64_t{left} + width <= root_width_ &&
           std::int64_t{top} + height <= root_height_;
  }

  bool open() {
    display_ = XOpenDisplay(options_.display.empty() ? nullptr : options_.display.c_str());
    if (!display_) return false;
    adopt_display(display_);
    shm_ = XShmQueryExtension(display_);
    active_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    return true;
  }

  // The shared segment of the last copies, kept attached while it is large
  // enough: making and attaching a segment of a few megabytes for every copy
  // costs far more than the copy itself.
  struct Segment {
    XShmSegmentInfo info{};
    std::size_t bytes = 0;
  };
  std::optional<Segment> segment_;

  void drop_segment() {
    if (!segment_) return;
    XShmDetach(display_, &segment_->info);
    take_error(display_);
    shmdt(segment_->info.shmaddr);
    segment_.reset();
  }

  bool segment_for(std::size_t bytes) {
    if (segment_ && segment_->bytes >= bytes) return true;
    drop_segment();
    Segment s;
    s.info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (s.info.shmid < 0) return false;
    void* address = shmat(s.info.shmid, nullptr, 0);
    // Freed once both sides have let it go, whatever happens below.
    shmctl(s.info.shmid, IPC_RMID, nullptr);
    if (address == reinterpret_cast<void*>(-1)) return false;
    s.info.shmaddr = static_cast<char*>(address);
    s.info.readOnly = False;
    s.bytes = bytes;
    take_error(display_);
    if (!XShmAttach(display_, &s.info) || take_error(display_) != 0) {
      shmdt(address);
      return false;
    }
    segment_ = s;
    return true;
  }

  // The segments lent to held pictures. They are attached on a connection of
  // their own through xcb, whose requests do not wait for their answers: the
  // bands of one picture are asked at once and read as each answer comes,
  // while the server copies the next band. A segment is written again only
  // once no picture holds it; at most `most_lent` are made.
  struct LentSegment {
    std::uint8_t* address = nullptr;
    std::size_t bytes = 0;
    xcb_shm_seg_t id = 0;
    LentSegment() = default;
    LentSegment(const LentSegment&) = delete;
    LentSegment& operator=(const LentSegment&) = delete;
    ~LentSegment() {
      if (address) shmdt(address);  // the last holder lets the memory go
    }
  };
  static constexpr std::size_t most_lent = 3;
  xcb_connection_t* lending_ = nullptr;
  xcb_window_t lending_root_ = 0;
  std::vector<std::shared_ptr<LentSegment>> lent_;

  // A 32-bit ZPixmap on a little-endian server, rows without padding: the
  // segment's bytes are the picture's as they are.
  bool lends_rows_as_they_are(std::uint32_t width, std::uint32_t height) {
    Display* d = display_;
    const int screen = DefaultScreen(d);
    XShmSegmentInfo header{};
    XImage* image = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, nullptr, &header,
                                    width, height);
    if (!image) return false;
    const bool native = native_pixels(image) && static_cast<std::size_t>(image->bytes_per_line) == std::size_t{width} * 4;
    XDestroyImage(image);
    return native;
  }

  bool connect_lending() {
    if (lending_ && !xcb_connection_has_error(lending_)) return true;
    drop_lending();
    int screen = 0;
    lending_ = xcb_connect(options_.display.empty() ? nullptr : options_.display.c_str(), &screen);
    if (xcb_connection_has_error(lending_)) {
      drop_lending();
      return false;
    }
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(lending_, &xcb_shm_id);
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(lending_));
    for (int i = 0; i < screen && roots.rem > 0; ++i) xcb_screen_next(&roots);
    if (!shm || !shm->present || roots.rem == 0) {
      drop_lending();
      return false;
    }
    lending_root_ = roots.data->root;
    return true;
  }

  // Lets the server forget every segment; the pictures that hold one keep its memory.
  void drop_lending() {
    if (!lending_) return;
    if (!xcb_connection_has_error(lending_))
      for (const auto& segment : lent_) xcb_shm_detach(lending_, segment->id);
    lent_.clear();
    xcb_disconnect(lending_);
    lending_ = nullptr;
  }

  std::shared_ptr<LentSegment> segment_to_lend(std::size_t bytes) {
    for (auto it = lent_.begin(); it != lent_.end(); ++it) {
      // Only the pool holds it: no picture can take it back meanwhile.
      if (it->use_count() != 1) continue;
      if ((*it)->bytes >= bytes) return *it;
      xcb_shm_detach(lending_, (*it)->id);
      lent_.erase(it);
      break;
    }
    if (lent_.size() >= most_lent) return nullptr;
    auto segment = std::make_shared<LentSegment>();
    const int shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shmid < 0) return nullptr;
    void* address = shmat(shmid, nullptr, 0);
    shmctl(shmid, IPC_RMID, nullptr);  // freed once both sides have let it go
    if (address == reinterpret_cast<void*>(-1)) return nullptr;
    segment->address = static_cast<std::uint8_t*>(address);
    segment->bytes = bytes;
    segment->id = xcb_generate_id(lending_);
    if (xcb_generic_error_t* error =
            xcb_request_check(lending_, xcb_shm_attach_checked(lending_, segment->id, static_cast<std::uint32_t>(shmid), 0))) {
      free(error);
      return nullptr;  // the memory goes with the segment
    }
    lent_.push_back(segment);
    return segment;
  }

  Result<HeldPicture> grab_into(std::shared_ptr<LentSegment> segment, std::int32_t left, std::int32_t top,
                                std::uint32_t width, std::uint32_t height, std::span<const std::uint32_t> band_ends,
                                const BandArrived& arrived) {
    struct Band {
      std::uint32_t from, to;
      xcb_shm_get_image_cookie_t cookie;
    };
    std::vector<Band> bands;
    std::uint32_t from = 0;
    const auto ask = [&](std::uint32_t to) {
      const std::size_t offset = std::size_t{from} * width * 4;
      bands.push_back({from, to,
                       xcb_shm_get_image(lending_, lending_root_, static_cast<std::int16_t>(left),
                                         static_cast<std::int16_t>(top + static_cast<std::int32_t>(from)),
                                         static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(to - from),
                                         ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment->id, static_cast<std::uint32_t>(offset))});
      from = to;
    };
    for (const std::uint32_t end : band_ends)
      if (const std::uint32_t to = std::min(end, height); to > from) ask(to);
    if (from < height) ask(height);
    xcb_flush(lending_);
    // Every answer is taken, also after a failure: the server is done with the segment when this returns.
    std::optional<std::string> failure;
    for (const auto& band : bands) {
      xcb_generic_error_t* error = nullptr;
      xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(lending_, band.cookie, &error);
      if (!failure && (error || !reply))
        failure = error ? error_text(display_, error->error_code) : std::string(unreadable);
      free(reply);
      free(error);
      if (!failure) arrived(segment->address, band.from, band.to);
    }
    if (failure) {
      if (xcb_connection_has_error(lending_)) drop_lending();
      read_root_size();  // the screen may have shrunk
      return tl::unexpected(std::move(*failure));
    }
    const std::uint8_t* pixels = segment->address;
    return HeldPicture{std::shared_ptr<const std::uint8_t>(std::move(segment), pixels), width, height};
  }

  // None when shared memory is refused on the way; the caller then asks plainly.
  std::optional<ScreenPicture> grab_shared(std::int32_t left, std::int32_t top, std::uint32_t width,
                                           std::uint32_t height) {
    Display* d = display_;
    const int screen = DefaultScreen(d);
    XShmSegmentInfo header{};
    XImage* image = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, nullptr, &header,
                                    width, height);
    if (!image) return std::nullopt;
    const std::uint64_t bytes = std::uint64_t(image->bytes_per_line) * image->height;
    if (!segment_for(bytes)) {
      XDestroyImage(image);
      return std::nullopt;
    }
    // The image names its segment through obdata; it was made before the segment was known.
    image->obdata = reinterpret_cast<char*>(&segment_->info);
    image->data = segment_->info.shmaddr;
    // XShmGetImage waits for its answer, so an error to it has been counted by the time it returns:
    // no round trip of its own to look for one.
    const unsigned long errors = errors_on(d);
    std::optional<ScreenPicture> out;
    if (XShmGetImage(d, DefaultRootWindow(d), image, left, top, AllPlanes) && errors_on(d) == errors)
      out = picture_of(image, width, height);
    else
      drop_segment();  // made anew on the next copy
    image->data = nullptr;
    XDestroyImage(image);
    return out;
  }
};

}  // namespace

std::unique_ptr<ScreenGrabber> make_x11_screen_grabber(GrabberOptions options) {
  return std::make_unique<X11ScreenGrabber>(std::move(options));
}

}  // namespace tessaril::platform::x11

#include "platform/linux/x11_screen_grabber.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace tessaril::platform::x11 {
namespace {

constexpr const char* unreadable = "the screen could not be read";

// Xlib reports protocol errors to one handler for the whole process. Ours
// notes the errors of our own connections (a refused shared-memory attach)
// and hands every other one to the handler that was there.
std::mutex handler_mutex;
std::map<Display*, int> own_errors;  // the last error code seen on each own connection
XErrorHandler previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(handler_mutex);
    if (auto it = own_errors.find(display); it != own_errors.end()) {
      it->second = event->error_code;
      return 0;
    }
  }
  return previous_handler ? previous_handler(display, event) : 0;
}

void adopt(Display* display) {
  static std::once_flag installed;
  std::call_once(installed, [] { previous_handler = XSetErrorHandler(on_x_error); });
  std::lock_guard lock(handler_mutex);
  own_errors[display] = 0;
}

void release(Display* display) {
  {
    std::lock_guard lock(handler_mutex);
    own_errors.erase(display);
  }
  XCloseDisplay(display);
}

// Every request sent so far answered: the error code seen since the last call (0: none), cleared.
int take_error(Display* display) {
  XSync(display, False);
  std::lock_guard lock(handler_mutex);
  return std::exchange(own_errors[display], 0);
}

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

// The image's rows as blue, green, red, x.
ScreenPicture picture_of(XImage* image, std::uint32_t width, std::uint32_t height) {
  ScreenPicture out;
  out.width = width;
  out.height = height;
  const std::size_t row = std::size_t{width} * 4;
  out.pixels.resize(row * height);
  const bool native = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
                      image->green_mask == 0xff00 && image->blue_mask == 0xff;
  if (native) {
    if (static_cast<std::size_t>(image->bytes_per_line) == row) {
      std::memcpy(out.pixels.data(), image->data, row * height);
    } else {
      for (std::uint32_t y = 0; y < height; ++y)
        std::memcpy(out.pixels.data() + row * y, image->data + std::size_t(image->bytes_per_line) * y, row);
    }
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
    if (!display_) return;
    drop_segment();
    release(display_);
  }

  Result<ScreenPicture> grab(std::int32_t left, std::int32_t top, std::uint32_t width, std::uint32_t height,
                             bool) override {
    std::lock_guard lock(mutex_);
    if (!display_ && !open()) return tl::unexpected(std::string(unreadable));
    if (width == 0 || height == 0 || width > 32767 || height > 32767) return tl::unexpected(std::string(unreadable));
    Display* d = display_;
    const Window root = DefaultRootWindow(d);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, root, &attributes)) return tl::unexpected(std::string(unreadable));
    // The X server answers a rectangle reaching past the root with an error, never with part of it.
    if (left < 0 || top < 0 || std::int64_t{left} + width > attributes.width ||
        std::int64_t{top} + height > attributes.height)
      return tl::unexpected(std::string(unreadable));
    if (options_.shared_memory && shm_) {
      if (auto picture = grab_shared(left, top, width, height)) return std::move(*picture);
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

  bool open() {
    display_ = XOpenDisplay(options_.display.empty() ? nullptr : options_.display.c_str());
    if (!display_) return false;
    adopt(display_);
    shm_ = XShmQueryExtension(display_);
    active_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    return true;
  }

  // The shared segment of the last size grabbed, attached once: a fresh one
  // for every grab costs more than the grab (the server and this process
  // each fault in every page of it).
  struct Segment {
    XShmSegmentInfo info{};
    XImage* image = nullptr;
    std::uint32_t width = 0, height = 0;
  };
  // On the heap: the image keeps the address of its segment's record.
  std::unique_ptr<Segment> segment_;

  void drop_segment() {
    if (!segment_) return;
    XShmDetach(display_, &segment_->info);
    take_error(display_);
    shmdt(segment_->info.shmaddr);
    segment_->image->data = nullptr;
    XDestroyImage(segment_->image);
    segment_.reset();
  }

  bool make_segment(std::uint32_t width, std::uint32_t height) {
    Display* d = display_;
    const int screen = DefaultScreen(d);
    auto owned = std::make_unique<Segment>();
    Segment& made = *owned;
    made.width = width;
    made.height = height;
    made.image = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, nullptr, &made.info,
                                 width, height);
    if (!made.image) return false;
    const std::uint64_t bytes = std::uint64_t(made.image->bytes_per_line) * made.image->height;
    made.info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (made.info.shmid < 0) {
      XDestroyImage(made.image);
      return false;
    }
    void* address = shmat(made.info.shmid, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      shmctl(made.info.shmid, IPC_RMID, nullptr);
      XDestroyImage(made.image);
      return false;
    }
    made.info.shmaddr = made.image->data = static_cast<char*>(address);
    made.info.readOnly = False;
    take_error(d);
    const bool attached = XShmAttach(d, &made.info) && take_error(d) == 0;
    // Freed once both sides have let it go, whatever happens next.
    shmctl(made.info.shmid, IPC_RMID, nullptr);
    if (!attached) {
      shmdt(address);
      made.image->data = nullptr;
      XDestroyImage(made.image);
      return false;
    }
    segment_ = std::move(owned);
    return true;
  }

  // None when shared memory is refused on the way; the caller then asks plainly.
  std::optional<ScreenPicture> grab_shared(std::int32_t left, std::int32_t top, std::uint32_t width,
                                           std::uint32_t height) {
    if (segment_ && (segment_->width != width || segment_->height != height)) drop_segment();
    if (!segment_ && !make_segment(width, height)) return std::nullopt;
    take_error(display_);
    if (!XShmGetImage(display_, DefaultRootWindow(display_), segment_->image, left, top, AllPlanes) ||
        take_error(display_) != 0) {
      drop_segment();
      return std::nullopt;
    }
    return picture_of(segment_->image, width, height);
  }
};

}  // namespace

std::unique_ptr<ScreenGrabber> make_x11_screen_grabber(GrabberOptions options) {
  return std::make_unique<X11ScreenGrabber>(std::move(options));
}

}  // namespace tessaril::platform::x11

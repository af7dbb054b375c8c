#include "platform/linux/x11_screen_grabber.h"
#include "platform/linux/x11_own_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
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

// A shared memory segment of this process's, attached here and already marked to be freed once every
// side (the X server's attachment too) has let it go, whatever happens after; none when refused.
struct PrivateSegment {
  int id;
  std::uint8_t* address;
};
std::optional<PrivateSegment> make_private_segment(std::size_t bytes) {
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return std::nullopt;
  void* address = shmat(id, nullptr, 0);
  shmctl(id, IPC_RMID, nullptr);
  if (address == reinterpret_cast<void*>(-1)) return std::nullopt;
  return PrivateSegment{id, static_cast<std::uint8_t*>(address)};
}

// A connection of our own to the X server through xcb, whose requests do not
// wait for their answers: the bands of one picture are asked at once and read
// as each answer comes, while the server copies the next band. It lends shared
// segments, attached on it, to held pictures; a segment is written again only
// once no picture holds it, and at most `most_lent` are made. Used by one
// thread at a time (its owner's lock).
class XcbLink {
 public:
  using BandArrived = ScreenGrabber::BandArrived;
  // A failed grab: the X error's code, 0 when the server sent none.
  using Grabbed = tl::expected<HeldPicture, int>;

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

  explicit XcbLink(std::string display) : display_(std::move(display)) {}
  XcbLink(const XcbLink&) = delete;
  XcbLink& operator=(const XcbLink&) = delete;
  ~XcbLink() { drop(); }

  xcb_connection_t* connection() const { return connection_; }
  xcb_window_t root() const { return root_; }
  // Which of MIT-SHM, Composite (0.2 or later, which names a window's pixmap) and Damage its server has.
  bool shm() const { return shm_; }
  bool composite() const { return composite_; }
  bool damage() const { return damage_; }
  bool connected() const { return connection_ && !xcb_connection_has_error(connection_); }

  // Whether a drawable of this depth and visual has blue, green, red, x pixels of 32 bits. Such pixels
  // fill whole scanline units (the protocol pads rows to 32 bits at the most), so rows have no padding.
  bool native_format(std::uint8_t depth, xcb_visualid_t visual) const {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    bool whole_words = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f))
      if (f.data->depth == depth) whole_words = f.data->bits_per_pixel == 32;
    if (!whole_words) return false;
    for (auto screen = xcb_setup_roots_iterator(setup); screen.rem > 0; xcb_screen_next(&screen))
      for (auto d = xcb_screen_allowed_depths_iterator(screen.data); d.rem > 0; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v))
          if (v.data->visual_id == visual)
            return (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR || v.data->_class == XCB_VISUAL_CLASS_DIRECT_COLOR) &&
                   v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 && v.data->blue_mask == 0xff;
    return false;
  }
  // The same of the root: the screen's segments hold the picture's bytes as they are.
  bool native_root() const { return native_format(root_depth_, root_visual_); }

  // Connects, or connects again after the connection broke.
  bool connect() {
    if (connected()) return true;
    drop();
    int screen = 0;
    connection_ = xcb_connect(display_.empty() ? nullptr : display_.c_str(), &screen);
    if (xcb_connection_has_error(connection_)) {
      drop();
      return false;
    }
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screen && roots.rem > 0; ++i) xcb_screen_next(&roots);
    if (roots.rem == 0) {
      drop();
      return false;
    }
    root_ = roots.data->root;
    root_depth_ = roots.data->root_depth;
    root_visual_ = roots.data->root_visual;
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection_, &xcb_shm_id);
    shm_ = shm && shm->present;
    const xcb_query_extension_reply_t* composite = xcb_get_extension_data(connection_, &xcb_composite_id);
    if (composite && composite->present) {
      xcb_composite_query_version_reply_t* version =
          xcb_composite_query_version_reply(connection_, xcb_composite_query_version(connection_, 0, 4), nullptr);
      composite_ = version && (version->major_version > 0 || version->minor_version >= 2);
      free(version);
    }
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(connection_, &xcb_damage_id);
    if (damage && damage->present) {
      xcb_damage_query_version_reply_t* version =
          xcb_damage_query_version_reply(connection_, xcb_damage_query_version(connection_, 1, 1), nullptr);
      damage_ = version && version->major_version >= 1;
      free(version);
    }
    return true;
  }

  // Lets the server forget every segment; the pictures that hold one keep its memory. The
  // windows this connection redirected are let go by the server as it closes.
  void drop() {
    if (!connection_) return;
    if (!xcb_connection_has_error(connection_))
      for (const auto& segment : lent_) xcb_shm_detach(connection_, segment->id);
    lent_.clear();
    xcb_disconnect(connection_);
    connection_ = nullptr;
    shm_ = composite_ = damage_ = false;
  }

  // A segment of at least `bytes` that no picture holds; none when `most_lent` are held.
  std::shared_ptr<LentSegment> segment_to_lend(std::size_t bytes) {
    for (auto it = lent_.begin(); it != lent_.end(); ++it) {
      // Only the pool holds it: no picture can take it back meanwhile.
      if (it->use_count() != 1) continue;
      if ((*it)->bytes >= bytes) return *it;
      xcb_shm_detach(connection_, (*it)->id);
      lent_.erase(it);
      break;
    }
    if (lent_.size() >= most_lent) return nullptr;
    const auto made = make_private_segment(bytes);
    if (!made) return nullptr;
    auto segment = std::make_shared<LentSegment>();
    segment->address = made->address;
    segment->bytes = bytes;
    segment->id = xcb_generate_id(connection_);
    if (xcb_generic_error_t* error = xcb_request_check(
            connection_, xcb_shm_attach_checked(connection_, segment->id, static_cast<std::uint32_t>(made->id), 0))) {
      free(error);
      return nullptr;  // the memory goes with the segment
    }
    lent_.push_back(segment);
    return segment;
  }

  // The rectangle of `drawable` (the root, or a window's pixmap) at (left, top) of it, into `segment`.
  Grabbed grab_into(std::shared_ptr<LentSegment> segment, xcb_drawable_t drawable, std::int32_t left, std::int32_t top,
                    std::uint32_t width, std::uint32_t height, std::span<const std::uint32_t> band_ends,
                    const BandArrived& arrived, const std::function<void()>& after_asked = {}) {
    struct Band {
      std::uint32_t from, to;
      xcb_shm_get_image_cookie_t cookie;
    };
    std::vector<Band> bands;
    std::uint32_t from = 0;
    const auto ask = [&](std::uint32_t to) {
      const std::size_t offset = std::size_t{from} * width * 4;
      bands.push_back({from, to,
                       xcb_shm_get_image(connection_, drawable, static_cast<std::int16_t>(left),
                                         static_cast<std::int16_t>(top + static_cast<std::int32_t>(from)),
                                         static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(to - from),
                                         ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment->id, static_cast<std::uint32_t>(offset))});
      from = to;
    };
    for (const std::uint32_t end : band_ends)
      if (const std::uint32_t to = std::min(end, height); to > from) ask(to);
    if (from < height) ask(height);
    if (after_asked) after_asked();
    xcb_flush(connection_);
    // Every answer is taken, also after a failure: the server is done with the segment when this returns.
    std::optional<int> failure;
    for (const auto& band : bands) {
      xcb_generic_error_t* error = nullptr;
      xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(connection_, band.cookie, &error);
      if (!failure && (error || !reply)) failure = error ? error->error_code : 0;
      free(reply);
      free(error);
      if (!failure) arrived(segment->address, band.from, band.to);
    }
    if (failure) {
      if (xcb_connection_has_error(connection_)) drop();
      return tl::unexpected(*failure);
    }
    const std::uint8_t* pixels = segment->address;
    return HeldPicture{std::shared_ptr<const std::uint8_t>(std::move(segment), pixels), width, height};
  }

  // A drawable's rectangle by a plain image request (no shared memory), a picture of its own.
  Grabbed grab_plain(xcb_drawable_t drawable, std::int32_t left, std::int32_t top, std::uint32_t width,
                     std::uint32_t height, const std::function<void()>& after_asked = {}) {
    const auto asked = xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<std::int16_t>(left),
                                     static_cast<std::int16_t>(top), static_cast<std::uint16_t>(width),
                                     static_cast<std::uint16_t>(height), ~0u);
    if (after_asked) after_asked();
    xcb_generic_error_t* error = nullptr;
    xcb_get_image_reply_t* reply = xcb_get_image_reply(connection_, asked, &error);
    const std::size_t bytes = std::size_t{width} * height * 4;
    Grabbed out = tl::unexpected(error ? int{error->error_code} : 0);
    if (reply && static_cast<std::size_t>(xcb_get_image_data_length(reply)) >= bytes) {
      const std::uint8_t* data = xcb_get_image_data(reply);
      out = HeldPicture::of(ScreenPicture{std::vector<std::uint8_t>(data, data + bytes), width, height});
    }
    free(reply);
    free(error);
    if (xcb_connection_has_error(connection_)) drop();
    return out;
  }

 private:
  static constexpr std::size_t most_lent = 3;
  std::string display_;  // "" for $DISPLAY
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  std::uint8_t root_depth_ = 0;
  xcb_visualid_t root_visual_ = 0;
  bool shm_ = false, composite_ = false, damage_ = false;
  std::vector<std::shared_ptr<LentSegment>> lent_;
};

class X11ScreenGrabber;

// What a hold shares with its grabber: the grabber while it lives. A hold that
// ends takes `mutex` first, so the grabber cannot go while it lets its window go.
struct HoldLink {
  std::mutex mutex;
  X11ScreenGrabber* grabber = nullptr;
  std::uint64_t next_hold = 1;
};

class X11WindowHold final : public WindowHold {
 public:
  X11WindowHold(std::shared_ptr<HoldLink> link, std::uint64_t id) : link_(std::move(link)), id_(id) {}
  ~X11WindowHold() override;
  const HoldLink* link() const { return link_.get(); }
  std::uint64_t id() const { return id_; }

 private:
  std::shared_ptr<HoldLink> link_;
  std::uint64_t id_;
};

class X11ScreenGrabber final : public ScreenGrabber {
 public:
  explicit X11ScreenGrabber(GrabberOptions options)
      : options_(std::move(options)), holds_(std::make_shared<HoldLink>()), lending_(options_.display),
        looking_(options_.display) {
    holds_->grabber = this;
  }
  ~X11ScreenGrabber() override {
    {
      std::lock_guard gone(holds_->mutex);
      holds_->grabber = nullptr;
    }
    // The links close with the grabber; the server lets every window the looks' one redirected go with it.
    if (!display_) return;
    drop_segment();
    release_display(display_);
  }

  Result<ScreenPicture> grab(std::int32_t left, std::int32_t top, std::uint32_t width, std::uint32_t height,
                             bool) override {
    std::lock_guard lock(mutex_);
    if (!display_ && !open()) return tl::unexpected(std::string(unreadable));
    if (!on_screen(left, top, width, height)) return tl::unexpected(std::string(unreadable));
    Display* d = display_;
    const Window root = DefaultRootWindow(d);
    if (options_.shared_memory && shm_) {
      if (auto picture = grab_shared(left, top, width, height)) return std::move(*picture);
      read_root_size();  // the screen may have shrunk
      if (!inside_root(left, top, width, height)) return tl::unexpected(std::string(unreadable));
    }
    take_error(d);
    XImage* image = XGetImage(d, root, left, top, width, height, AllPlanes, ZPixmap);
    if (const int code = take_error(d); code != 0 || !image) {
      if (image) XDestroyImage(image);
      return tl::unexpected(describe(code));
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
      if (!on_screen(left, top, width, height)) return tl::unexpected(std::string(unreadable));
      if (options_.shared_memory && lending_.connect() && lending_.shm() && lending_.native_root())
        if (auto segment = lending_.segment_to_lend(std::size_t{width} * height * 4)) {
          auto picture = lending_.grab_into(std::move(segment), lending_.root(), left, top, width, height, band_ends,
                                            arrived);
          if (picture) return std::move(*picture);
          read_root_size();  // the screen may have shrunk
          return tl::unexpected(describe(picture.error()));
        }
    }
    // No segment to lend (or the picture's rows need converting): a copy of its own.
    return ScreenGrabber::grab_bands(left, top, width, height, band_ends, arrived);
  }

  std::unique_ptr<WindowHold> hold_windows() override {
    std::lock_guard lock(holds_->mutex);
    return std::make_unique<X11WindowHold>(holds_, holds_->next_hold++);
  }

  Result<HeldPicture> grab_window_bands(WindowHold& hold, std::uint64_t window, std::int32_t left, std::int32_t top,
                                        std::uint32_t width, std::uint32_t height,
                                        std::span<const std::uint32_t> band_ends, const BandArrived& arrived) override {
    const auto* mine = dynamic_cast<const X11WindowHold*>(&hold);
    {
      // The looks' own lock and link: a look that waits for its window to draw holds up no screen moment.
      std::unique_lock lock(looking_mutex_);
      if (!askable(width, height)) return tl::unexpected(std::string(unreadable));
      if (!looking_.connected()) watches_.clear();  // found over a link that is gone
      if (mine && mine->link() == holds_.get() && window != 0 && window <= 0xffffffffu && looking_.connect() &&
          looking_.composite())
        if (auto own = grab_own(mine->id(), static_cast<xcb_window_t>(window), left, top, width, height, band_ends,
                                arrived))
          return std::move(*own);
    }
    // No Composite, or pixels this grabber does not read from a window as they are: the screen's.
    return grab_bands(left, top, width, height, band_ends, arrived);
  }

  // The end of a hold: its window goes unless another hold still reads it.
  void let_go(std::uint64_t hold) {
    std::lock_guard lock(looking_mutex_);
    let_go_locked(hold);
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
  // The screen's grabs, the active window and the pointer: `display_`, `lending_` and the state beside them.
  std::mutex mutex_;
  // The looks at a window's own contents: `looking_` and `watches_`. Taken before `mutex_`, never after it.
  std::mutex looking_mutex_;
  GrabberOptions options_;
  std::shared_ptr<HoldLink> holds_;
  XcbLink lending_;  // the screen's grabs in bands
  XcbLink looking_;  // the looks at a window's own contents
  Display* display_ = nullptr;
  bool shm_ = false;
  Atom active_ = None;
  std::int64_t root_width_ = 0, root_height_ = 0;

  // The text of a failed grab, from the X error's code. With `mutex_` held.
  std::string describe(int code) const {
    return code && display_ ? error_text(display_, code) : std::string(unreadable);
  }
  // The same for a look: the screen's connection names the error (opened for it when no screen grab has
  // opened it yet), so the look takes the screen's lock for that moment (a look may wait for a screen
  // grab, never a screen grab for a look).
  std::string describe_for_a_look(int code) {
    if (!code) return unreadable;
    std::lock_guard lock(mutex_);
    if (!display_) (void)open();
    return describe(code);
  }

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

  // Whether X is asked for a rectangle of these sizes at all: none empty, none past its 16-bit coordinates.
  static bool askable(std::uint32_t width, std::uint32_t height) {
    return width != 0 && height != 0 && width <= 32767 && height <= 32767;
  }

  // Whether the rectangle can be asked of the screen. The X server answers a rectangle reaching past the
  // root with an error, never with part of it. The root's size is asked again only when the rectangle
  // seems to reach past it (the screen may have grown). With `mutex_` held and the display open.
  bool on_screen(std::int32_t left, std::int32_t top, std::uint32_t width, std::uint32_t height) {
    return askable(width, height) &&
           (inside_root(left, top, width, height) || (read_root_size() && inside_root(left, top, width, height)));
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
    const auto made = make_private_segment(bytes);
    if (!made) return false;
    Segment s;
    s.info.shmid = made->id;
    s.info.shmaddr = reinterpret_cast<char*>(made->address);
    s.info.readOnly = False;
    s.bytes = bytes;
    take_error(display_);
    if (!XShmAttach(display_, &s.info) || take_error(display_) != 0) {
      shmdt(made->address);
      return false;
    }
    segment_ = s;
    return true;
  }

  // The windows whose own contents are read. Each hold reads one window: the
  // window asked for, inside its top-level window (the child of the root that
  // holds it, the window manager's frame around it). Under a compositing
  // manager the frame has a pixmap of its own already, which the windows above
  // it do not touch, and it is read as it is. Elsewhere the frame is redirected
  // automatically through Composite only for the length of one look: while a
  // frame is redirected the X server paints every change of it from its pixmap
  // to the screen, which for a meeting window drawing 30 frames a second costs
  // the server more than all the looks together. A new redirection gives the
  // frame a pixmap copied from the screen, the windows above it included, so
  // the look waits until the window has drawn those parts anew.
  struct Watch {
    xcb_window_t window = 0;  // the window asked for
    xcb_window_t top = 0;     // the child of the root that holds it
    xcb_window_t parent = 0;  // the window's parent when it was found: another one means it was moved
  };
  std::map<std::uint64_t, Watch> watches_;  // by hold

  static constexpr const char* still_drawn = "the screen could not be read: the window is still being drawn";
  // How long a look waits for the window to draw what stood over it.
  static constexpr std::chrono::milliseconds drawing_limit{500};

  void let_go_locked(std::uint64_t hold) { watches_.erase(hold); }

  // The hold's watch of `window`, found when the hold did not read it yet; none when the window is gone.
  Watch* watch_of(std::uint64_t hold, xcb_window_t window) {
    xcb_connection_t* const c = looking_.connection();
    if (const auto it = watches_.find(hold); it != watches_.end()) {
      if (it->second.window == window) return &it->second;
      let_go_locked(hold);  // another window: the first is no longer read
    }
    Watch watch{window, window, 0};
    for (int depth = 0;; ++depth) {
      xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, watch.top), nullptr);
      if (!tree) return nullptr;
      const xcb_window_t parent = tree->parent;
      free(tree);
      if (depth == 0) watch.parent = parent;
      if (parent == looking_.root()) break;
      if (parent == XCB_NONE || depth == 32) return nullptr;  // a root of its own, or no end
      watch.top = parent;
    }
    return &(watches_[hold] = watch);
  }

  struct Box {
    std::int64_t x0, y0, x1, y1;  // x1 and y1 excluded
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    Box cut(const Box& o) const { return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)}; }
  };

  // The parts of `wanted` (screen pixels) that the root's children above `frame` cover.
  std::vector<Box> covered(xcb_window_t frame, const Box& wanted) {
    xcb_connection_t* const c = looking_.connection();
    std::vector<Box> out;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, looking_.root()), nullptr);
    if (!tree) return out;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    int above = 0;  // bottom to top: the ones after the frame stand above it
    while (above < count && children[above] != frame) ++above;
    std::vector<std::pair<xcb_get_window_attributes_cookie_t, xcb_get_geometry_cookie_t>> asked;
    for (int i = above + 1; i < count; ++i)
      asked.emplace_back(xcb_get_window_attributes(c, children[i]), xcb_get_geometry(c, children[i]));
    for (const auto& [attributes, geometry] : asked) {
      xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, attributes, nullptr);
      xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, geometry, nullptr);
      if (a && g && a->map_state == XCB_MAP_STATE_VIEWABLE && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT) {
        const Box box = Box{g->x, g->y, std::int64_t{g->x} + g->width + 2 * g->border_width,
                            std::int64_t{g->y} + g->height + 2 * g->border_width}
                            .cut(wanted);
        if (!box.empty()) out.push_back(box);
      }
      free(a);
      free(g);
    }
    free(tree);
    return out;
  }

  // `boxes` without `drawn`.
  static void take_away(std::vector<Box>& boxes, const Box& drawn) {
    std::vector<Box> left;
    for (const Box& b : boxes) {
      const Box in = b.cut(drawn);
      if (in.empty()) {
        left.push_back(b);
        continue;
      }
      for (const Box& part : {Box{b.x0, b.y0, b.x1, in.y0}, Box{b.x0, in.y1, b.x1, b.y1}, Box{b.x0, in.y0, in.x0, in.y1},
                              Box{in.x1, in.y0, b.x1, in.y1}})
        if (!part.empty()) left.push_back(part);
    }
    boxes = std::move(left);
  }

  // Waits until what the frame's damage reports drawn covers `missing` (screen pixels; the frame's
  // window origin at `origin_x`, `origin_y`). Reports that came with the damage object's making (the
  // frame's visible parts) or with the redirection itself (the server painting the uncovered parts with
  // the window's background) carry the sequence of the one or the other and are passed over.
  bool wait_for_drawing(std::vector<Box> missing, std::int64_t origin_x, std::int64_t origin_y,
                        std::uint16_t redirection) {
    xcb_connection_t* const c = looking_.connection();
    const std::uint8_t notify = xcb_get_extension_data(c, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
    const auto limit = std::chrono::steady_clock::now() + drawing_limit;
    while (!missing.empty()) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        if ((event->response_type & 0x7f) == notify && event->sequence != redirection &&
            event->sequence != static_cast<std::uint16_t>(redirection - 1)) {
          const auto* d = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
          take_away(missing, {origin_x + d->area.x, origin_y + d->area.y, origin_x + d->area.x + d->area.width,
                              origin_y + d->area.y + d->area.height});
        }
        free(event);
      }
      if (missing.empty()) break;
      if (xcb_connection_has_error(c)) return false;
      if (!wait_readable(xcb_get_file_descriptor(c), limit)) return false;
    }
    return true;
  }

  // The rectangle (screen pixels) as the hold's window draws it; none when its pixels are not read
  // as they are or its frame cannot be redirected (the caller then copies the screen).
  std::optional<Result<HeldPicture>> grab_own(std::uint64_t hold, xcb_window_t window, std::int32_t left,
                                              std::int32_t top, std::uint32_t width, std::uint32_t height,
                                              std::span<const std::uint32_t> band_ends, const BandArrived& arrived) {
    xcb_connection_t* const c = looking_.connection();
    const auto fail = [](std::string why = unreadable) { return std::optional<Result<HeldPicture>>(tl::unexpected(std::move(why))); };
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) free(event);  // errors of requests not waited for
    xcb_window_t frame = 0;
    xcb_get_window_attributes_reply_t* a = nullptr;
    xcb_get_geometry_reply_t* g = nullptr;
    // The frame's format and place now, and a check that the window is still in it, asked at once; a window
    // framed anew since the last look (mapped again) is found again at once.
    for (int tries = 0; tries < 2 && !frame; ++tries) {
      const Watch* watch = watch_of(hold, window);
      if (!watch) return fail();
      const xcb_window_t parent = watch->parent;
      const auto tree = xcb_query_tree(c, window);
      const auto attributes = xcb_get_window_attributes(c, watch->top);
      const auto geometry = xcb_get_geometry(c, watch->top);
      xcb_query_tree_reply_t* t = xcb_query_tree_reply(c, tree, nullptr);
      a = xcb_get_window_attributes_reply(c, attributes, nullptr);
      g = xcb_get_geometry_reply(c, geometry, nullptr);
      const bool moved = !t || t->parent != parent;
      free(t);
      if (!moved) {
        frame = watch->top;
        break;
      }
      free(a);
      free(g);
      a = nullptr;
      g = nullptr;
      let_go_locked(hold);
    }
    if (!frame) return fail();
    const bool read = a && g;
    const bool native = read && looking_.native_format(g->depth, a->visual);
    std::int64_t x = 0, y = 0, w = 0, h = 0, border = 0;
    if (g) {
      // The pixmap holds the border too; its origin is the frame's outer corner, which is where the
      // geometry of a child of the root places it.
      x = g->x;
      y = g->y;
      border = g->border_width;
      w = std::int64_t{g->width} + 2 * border;
      h = std::int64_t{g->height} + 2 * border;
    }
    free(a);
    free(g);
    if (!read) return fail();
    if (!native) return std::nullopt;  // read from the screen, never redirected for nothing
    const std::int64_t px = std::int64_t{left} - x, py = std::int64_t{top} - y;
    if (w == 0 || px < 0 || py < 0 || px + width > w || py + height > h) return fail();

    // A frame that a compositing manager holds has a pixmap to name already.
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_generic_error_t* unnamed = xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, frame, pixmap));
    const bool ours = unnamed != nullptr;
    free(unnamed);
    xcb_damage_damage_t damage = 0;
    const auto let_frame_go = [&] {
      if (damage) xcb_damage_destroy(c, damage);
      if (ours) xcb_composite_unredirect_window(c, frame, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
      xcb_flush(c);
    };
    if (ours) {
      if (options_.redirection_refused) return std::nullopt;
      const std::vector<Box> missing = covered(frame, {left, top, std::int64_t{left} + width, std::int64_t{top} + height});
      // Every drawing of the window from now on is reported, each time anew (the damage object starts
      // with the frame's visible parts, and the painting of its uncovered parts with the redirection comes
      // too: those are told apart by their sequence, that of a request before the redirection or its own).
      if (!missing.empty() && looking_.damage()) {
        damage = xcb_generate_id(c);
        xcb_damage_create(c, damage, frame, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
      }
      const auto redirection = xcb_composite_redirect_window_checked(c, frame, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
      if (xcb_generic_error_t* refused = xcb_request_check(c, redirection)) {
        free(refused);
        if (damage) xcb_damage_destroy(c, damage);
        xcb_flush(c);
        return std::nullopt;  // the screen's, as without Composite
      }
      if (!missing.empty() &&
          (!damage || !wait_for_drawing(missing, x + border, y + border, static_cast<std::uint16_t>(redirection.sequence)))) {
        let_frame_go();
        if (xcb_connection_has_error(c)) looking_.drop();
        return fail(still_drawn);
      }
      xcb_composite_name_window_pixmap(c, frame, pixmap);
    }
    const auto let_go_of_all = [&] {
      xcb_free_pixmap(c, pixmap);
      let_frame_go();
    };
    XcbLink::Grabbed picture = tl::unexpected(0);
    std::shared_ptr<XcbLink::LentSegment> segment;
    if (looking_.shm() && options_.shared_memory) segment = looking_.segment_to_lend(std::size_t{width} * height * 4);
    if (segment) {
      // Let go of once the bands are copied: the server takes requests in order.
      picture = looking_.grab_into(std::move(segment), pixmap, static_cast<std::int32_t>(px),
                                   static_cast<std::int32_t>(py), width, height, band_ends, arrived, let_go_of_all);
    } else {
      // No shared memory, or every lent segment held: a picture of its own.
      picture = looking_.grab_plain(pixmap, static_cast<std::int32_t>(px), static_cast<std::int32_t>(py), width,
                                    height, let_go_of_all);
      if (picture) hand_over_bands(*picture, band_ends, arrived);
    }
    if (!picture) return fail(describe_for_a_look(picture.error()));
    return std::move(*picture);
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

X11WindowHold::~X11WindowHold() {
  std::lock_guard lock(link_->mutex);
  if (link_->grabber) link_->grabber->let_go(id_);
}

}  // namespace

std::unique_ptr<ScreenGrabber> make_x11_screen_grabber(GrabberOptions options) {
  return std::make_unique<X11ScreenGrabber>(std::move(options));
}

}  // namespace tessaril::platform::x11

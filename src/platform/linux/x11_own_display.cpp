#include "platform/linux/x11_own_display.h"

#include <poll.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

namespace tessaril::platform::x11 {
namespace {

struct Errors {
  unsigned long count = 0;
  int last_code = 0;
};

std::mutex handler_mutex;
std::map<Display*, Errors> own_displays;
XErrorHandler previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(handler_mutex);
    if (auto it = own_displays.find(display); it != own_displays.end()) {
      ++it->second.count;
      it->second.last_code = event->error_code;
      return 0;
    }
  }
  return previous_handler ? previous_handler(display, event) : 0;
}

}  // namespace

void adopt_display(Display* display) {
  static std::once_flag installed;
  std::call_once(installed, [] { previous_handler = XSetErrorHandler(on_x_error); });
  std::lock_guard lock(handler_mutex);
  own_displays[display] = {};
}

void release_display(Display* display) {
  {
    std::lock_guard lock(handler_mutex);
    own_displays.erase(display);
  }
  XCloseDisplay(display);
}

unsigned long errors_on(Display* display) {
  std::lock_guard lock(handler_mutex);
  auto it = own_displays.find(display);
  return it == own_displays.end() ? 0 : it->second.count;
}

int take_error(Display* display) {
  XSync(display, False);
  std::lock_guard lock(handler_mutex);
  auto it = own_displays.find(display);
  return it == own_displays.end() ? 0 : std::exchange(it->second.last_code, 0);
}

Property::~Property() {
  if (data) XFree(data);
}

bool get_property(Display* display, Window window, Atom name, Atom type, long max_length, Property& out) {
  unsigned long after = 0;
  return XGetWindowProperty(display, window, name, 0, max_length, False, type, &out.type, &out.format, &out.count,
                            &after, &out.data) == Success &&
         out.data != nullptr;
}

std::vector<unsigned long> longs(Display* display, Window window, Atom name, Atom type, long length) {
  Property p;
  if (!get_property(display, window, name, type, length, p) || p.format != 32) return {};
  return std::vector<unsigned long>(p.longs(), p.longs() + p.count);
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool wait_readable(int fd, std::chrono::steady_clock::time_point limit) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd connection{fd, POLLIN, 0};
  return ::poll(&connection, 1, static_cast<int>(left.count()) + 1) >= 0 || errno == EINTR;
}

AddedEvents::AddedEvents(Display* display, Window window, long mask) : display_(display), window_(window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes)) found_ = attributes.your_event_mask;
  XSelectInput(display, window, found_ | mask);
}

AddedEvents::~AddedEvents() { XSelectInput(display_, window_, found_); }

}  // namespace tessaril::platform::x11

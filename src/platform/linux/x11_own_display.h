#pragma once
// Connections of our own to the X server, beside GDK's, and the property
// reads their users share. Each connection is used by one thread at a time
// (its owner's lock); the error bookkeeping may be reached from any thread.
#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::platform::x11 {

// Xlib reports protocol errors (a window that closed while it was read) to one
// handler for the whole process. Once a connection is adopted, its errors are
// counted and kept for `errors_on` and `take_error` instead of ending the
// process; every other connection's error goes to the handler that was there.
void adopt_display(Display* display);
// Forgets the connection and closes it.
void release_display(Display* display);
// The errors seen on an adopted connection so far: a step failed when the
// count moved across it (after an XSync).
unsigned long errors_on(Display* display);
// Waits until every request sent has been answered; the code of the last
// error seen since the previous call (0: none), then cleared.
int take_error(Display* display);

// A window property as Xlib hands it over, freed with the value.
struct Property {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned char* data = nullptr;
  Property() = default;
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;
  ~Property();
  // The 32-bit items, which Xlib hands over as longs.
  const unsigned long* longs() const { return reinterpret_cast<const unsigned long*>(data); }
};

// Reads up to `max_length` 32-bit units of the property; false when the
// window has none of that type (or is gone).
bool get_property(Display* display, Window window, Atom name, Atom type, long max_length, Property& out);
// The 32-bit items of a property; empty when it has none.
std::vector<unsigned long> longs(Display* display, Window window, Atom name, Atom type, long length);
// WM_NAME and its kind are Latin-1 text.
std::string latin1_to_utf8(std::string_view bytes);

// Waits until the connection of file descriptor `fd` has something to read,
// at most until `limit`; false when `limit` had passed already or the wait
// failed, so that a caller waits again until what it waits for has come or
// this says false.
bool wait_readable(int fd, std::chrono::steady_clock::time_point limit);

// Adds `mask` to the events the connection selects on `window` for as long as
// it lives, then selects what it found there again: a connection has one
// selection a window, so clearing it to none at the end would also drop what
// any other user of the connection had selected on that window.
class AddedEvents {
 public:
  AddedEvents(Display* display, Window window, long mask);
  ~AddedEvents();
  AddedEvents(const AddedEvents&) = delete;
  AddedEvents& operator=(const AddedEvents&) = delete;

 private:
  Display* display_;
  Window window_;
  long found_ = NoEventMask;
};

}  // namespace tessaril::platform::x11

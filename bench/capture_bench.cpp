// What a screen moment's grab and encoding cost: the program's grab of a
// 1920 × 1080 screen and its moment PNG, beside a bare XShmGetImage into a
// segment attached once and a bare libpng encoding of the same picture at
// the same level and filters (libpng reading the B, G, R, x rows itself).
// The screen is a private X server of that size when the session's is smaller.
#include "companion/capture/moment_picture.h"
#include "platform/linux/x11_screen_grabber.h"
#include "platform/png_writer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <png.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace tessaril;

namespace {

constexpr int W = 1920, H = 1080;

double median_ms(int runs, const std::function<void()>& fn) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// A private X server of 1920 × 1080 when the session's is smaller; its display name.
pid_t server = 0;
std::string display_of_size() {
  if (Display* d = XOpenDisplay(nullptr)) {
    const bool big = DisplayWidth(d, DefaultScreen(d)) >= W && DisplayHeight(d, DefaultScreen(d)) >= H;
    XCloseDisplay(d);
    if (big) return std::getenv("DISPLAY");
  }
  const std::string name = ":" + std::to_string(300 + getpid() % 600);
  server = fork();
  if (server == 0) {
    execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", nullptr);
    _exit(127);
  }
  for (int i = 0; i < 100; ++i) {
    if (Display* d = XOpenDisplay(name.c_str())) {
      XCloseDisplay(d);
      return name;
    }
    usleep(50'000);
  }
  return "";
}

// A screen-like picture over the whole root: panels, text-like stripes, a photo-like block of noise.
void paint_screen(Display* d) {
  const int s = DefaultScreen(d);
  XImage* image = XCreateImage(d, DefaultVisual(d, s), DefaultDepth(d, s), ZPixmap, 0,
                               static_cast<char*>(std::malloc(std::size_t{W} * H * 4)), W, H, 32, 0);
  std::mt19937 random(7);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      unsigned long p = 0xf7f8f5;
      if (x < 260) p = 0x1b1f1c;
      if (y < 48) p = 0xffffff;
      if (x > 320 && x < 1500 && y > 120 && y < 900 && (y / 18) % 2 == 0 && (x / 7) % 5 != 0) p = 0x202420;
      if (x > 1540 && y > 120 && y < 700) p = random() & 0xffffff;
      if (x > 320 && x < 1500 && y > 920) p = (static_cast<unsigned long>(x * 255 / W) << 16) | (static_cast<unsigned long>(y * 255 / H) << 8) | 0x80;
      XPutPixel(image, x, y, p);
    }
  XSetWindowAttributes a{};
  a.override_redirect = True;
  Window w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, W, H, 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWOverrideRedirect, &a);
  XMapRaised(d, w);
  XSync(d, False);
  GC gc = XCreateGC(d, w, 0, nullptr);
  XPutImage(d, w, gc, image, 0, 0, 0, 0, W, H);
  XSync(d, False);
  XFreeGC(d, gc);
  XDestroyImage(image);
}

struct Sink {
  std::string bytes;
};

// libpng on its own, from the B, G, R, x rows, at the moment's level and filters.
std::size_t bare_png(const std::uint8_t* bgrx, int width, int height, int stride) {
  Sink sink;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return 0;
  }
  png_set_write_fn(
      png, &sink,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<Sink*>(png_get_io_ptr(p))->bytes.append(reinterpret_cast<const char*>(data), n);
      },
      nullptr);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  png_set_bgr(png);
  png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (int y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(bgrx + std::size_t(stride) * y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return sink.bytes.size();
}

}  // namespace

int main() {
  const std::string display = display_of_size();
  Display* d = display.empty() ? nullptr : XOpenDisplay(display.c_str());
  if (!d) {
    std::printf("capture: no X display of 1920 x 1080 (Xvfb missing?)\n");
    return 1;
  }
  paint_screen(d);

  // The bare path: one segment attached once, the image read into it, libpng on it.
  const int s = DefaultScreen(d);
  XShmSegmentInfo segment{};
  XImage* image = XShmCreateImage(d, DefaultVisual(d, s), DefaultDepth(d, s), ZPixmap, nullptr, &segment, W, H);
  segment.shmid = shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * H, IPC_CREAT | 0600);
  segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
  segment.readOnly = False;
  XShmAttach(d, &segment);
  XSync(d, False);
  shmctl(segment.shmid, IPC_RMID, nullptr);

  auto grabber = platform::x11::make_x11_screen_grabber({display, true});
  constexpr int runs = 9;
  std::size_t ours_bytes = 0, bare_bytes = 0;
  double grab_ours = 0, grab_bare = 0, whole_ours = 0, whole_bare = 0;
  // Alternated, so both see the same machine.
  for (int round = 0; round < 2; ++round) {
    grab_ours += median_ms(runs, [&] { (void)grabber->grab(0, 0, W, H, true); });
    grab_bare += median_ms(runs, [&] { XShmGetImage(d, DefaultRootWindow(d), image, 0, 0, AllPlanes); });
    whole_ours += median_ms(runs, [&] {
      auto picture = grabber->grab(0, 0, W, H, true);
      auto moment = capture::encode_moment(*picture, {0, 0, 1, 1});
      ours_bytes = moment ? moment->png.size() : 0;
    });
    whole_bare += median_ms(runs, [&] {
      XShmGetImage(d, DefaultRootWindow(d), image, 0, 0, AllPlanes);
      bare_bytes = bare_png(reinterpret_cast<const std::uint8_t*>(image->data), W, H, image->bytes_per_line);
    });
  }
  std::printf("capture grab 1920x1080: %.2f ms (bare XShmGetImage %.2f ms)\n", grab_ours / 2, grab_bare / 2);
  auto plain = platform::x11::make_x11_screen_grabber({display, false});
  std::printf("capture grab 1920x1080 without shared memory: %.2f ms\n", median_ms(runs, [&] { (void)plain->grab(0, 0, W, H, true); }));
  std::printf("capture grab and moment PNG 1920x1080: %.1f ms, %zu bytes (bare XShmGetImage + libpng %.1f ms, %zu bytes): %.3fx\n",
              whole_ours / 2, ours_bytes, whole_bare / 2, bare_bytes, whole_ours / whole_bare);

  XShmDetach(d, &segment);
  shmdt(segment.shmaddr);
  image->data = nullptr;
  XDestroyImage(image);
  XCloseDisplay(d);
  if (server > 0) {
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
  }
  return ours_bytes > 0 && ours_bytes == bare_bytes ? 0 : 1;
}

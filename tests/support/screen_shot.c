/* The screen as it is shown, written to standard output as a binary PPM, for
 * the program scenarios' screenshots and colour checks.
 *
 *   screen_shot [LEFT TOP WIDTH HEIGHT]
 *
 * One GetImage of the root window: with a compositor that is the picture the
 * compositor made. xwd is no use here: on a screen with more than one visual
 * (any window with an alpha channel) it reads each window by itself and puts
 * the pieces together, so see-through parts come out black whether or not a
 * compositor blends them. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdio.h>
#include <stdlib.h>

static int shift_of(unsigned long mask) {
  int s = 0;
  if (mask == 0) return 0;
  while ((mask & 1) == 0) { mask >>= 1; ++s; }
  return s;
}

static unsigned channel(unsigned long pixel, unsigned long mask) {
  const unsigned long v = (pixel & mask) >> shift_of(mask);
  const unsigned long max = mask >> shift_of(mask);
  return max == 0 ? 0 : (unsigned)((v * 255 + max / 2) / max);
}

int main(int argc, char **argv) {
  Display *display = XOpenDisplay(NULL);
  if (!display) { fprintf(stderr, "screen_shot: no X display\n"); return 1; }
  Window root = DefaultRootWindow(display);
  XWindowAttributes a;
  if (!XGetWindowAttributes(display, root, &a)) { fprintf(stderr, "screen_shot: no root window\n"); return 1; }
  int left = 0, top = 0, width = a.width, height = a.height;
  if (argc == 5) {
    left = atoi(argv[1]); top = atoi(argv[2]); width = atoi(argv[3]); height = atoi(argv[4]);
  } else if (argc != 1) {
    fprintf(stderr, "usage: screen_shot [LEFT TOP WIDTH HEIGHT]\n");
    return 2;
  }
  if (left < 0 || top < 0 || width <= 0 || height <= 0 || left + width > a.width || top + height > a.height) {
    fprintf(stderr, "screen_shot: %dx%d+%d+%d is not inside the %dx%d screen\n", width, height, left, top, a.width,
            a.height);
    return 2;
  }
  XImage *image = XGetImage(display, root, left, top, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
  if (!image) { fprintf(stderr, "screen_shot: the screen could not be read\n"); return 1; }
  printf("P6\n%d %d\n255\n", width, height);
  unsigned char *row = malloc((size_t)width * 3);
  if (!row) return 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      row[3 * x] = (unsigned char)channel(p, image->red_mask);
      row[3 * x + 1] = (unsigned char)channel(p, image->green_mask);
      row[3 * x + 2] = (unsigned char)channel(p, image->blue_mask);
    }
    fwrite(row, 3, (size_t)width, stdout);
  }
  free(row);
  XDestroyImage(image);
  XCloseDisplay(display);
  return fflush(stdout) == 0 ? 0 : 1;
}

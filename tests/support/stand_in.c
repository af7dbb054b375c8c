/* A stand-in for a call program in the detection tests. Copied under a call
 * program's name, it records from a sound source and/or plays on a sink and/or
 * maps a window with a title, prints "ready" once all of that is up, and runs
 * until its standard input closes or it is told to end.
 *
 *   stand_in [--record SOURCE [--corked]] [--play SINK] [--window TITLE
 *            [--no-pid] [--iconic] [--wm-name-only] [--slides]]
 *
 * --slides makes the window 900 x 600 and shows a slide in it: a dark block
 * over one third of a light page, a third further on for each "n" read from
 * standard input.
 */
#include <sys/select.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <pulse/pulseaudio.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static pa_threaded_mainloop *loop;
static pa_context *ctx;
static int streams_ready, streams_wanted, failed;

static void on_context(pa_context *c, void *u) { (void)c; (void)u; pa_threaded_mainloop_signal(loop, 0); }

static void on_stream(pa_stream *s, void *u) {
  (void)u;
  pa_stream_state_t st = pa_stream_get_state(s);
  if (st == PA_STREAM_READY) streams_ready++;
  if (st == PA_STREAM_FAILED) failed = 1;
  pa_threaded_mainloop_signal(loop, 0);
}

static void on_read(pa_stream *s, size_t n, void *u) {
  (void)n; (void)u;
  const void *data;
  size_t got;
  while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &got) == 0) {
    if (got == 0) break;
    pa_stream_drop(s);
  }
}

static void on_write(pa_stream *s, size_t n, void *u) {
  (void)u;
  void *buf = NULL;
  if (pa_stream_begin_write(s, &buf, &n) < 0 || !buf) return;
  memset(buf, 0, n);
  pa_stream_write(s, buf, n, NULL, 0, PA_SEEK_RELATIVE);
}

static int open_sound(const char *record, int corked, const char *play) {
  pa_sample_spec ss = {PA_SAMPLE_S16LE, 16000, 1};
  loop = pa_threaded_mainloop_new();
  ctx = pa_context_new(pa_threaded_mainloop_get_api(loop), "stand-in");
  pa_context_set_state_callback(ctx, on_context, NULL);
  pa_threaded_mainloop_start(loop);
  pa_threaded_mainloop_lock(loop);
  if (pa_context_connect(ctx, NULL, PA_CONTEXT_NOAUTOSPAWN, NULL) < 0) goto fail;
  for (;;) {
    pa_context_state_t st = pa_context_get_state(ctx);
    if (st == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(st)) goto fail;
    pa_threaded_mainloop_wait(loop);
  }
  if (record) {
    pa_stream *s = pa_stream_new(ctx, "capture", &ss, NULL);
    pa_stream_set_state_callback(s, on_stream, NULL);
    pa_stream_set_read_callback(s, on_read, NULL);
    pa_buffer_attr ba;
    memset(&ba, 0xff, sizeof ba);
    ba.fragsize = 3200;
    pa_stream_flags_t fl = PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | (corked ? PA_STREAM_START_CORKED : 0);
    if (pa_stream_connect_record(s, record, &ba, fl) < 0) goto fail;
    streams_wanted++;
  }
  if (play) {
    pa_stream *s = pa_stream_new(ctx, "playback", &ss, NULL);
    pa_stream_set_state_callback(s, on_stream, NULL);
    pa_stream_set_write_callback(s, on_write, NULL);
    if (pa_stream_connect_playback(s, play, NULL, PA_STREAM_DONT_MOVE, NULL, NULL) < 0) goto fail;
    streams_wanted++;
  }
  while (streams_ready < streams_wanted && !failed) pa_threaded_mainloop_wait(loop);
  if (failed) goto fail;
  pa_threaded_mainloop_unlock(loop);
  return 0;
fail:
  fprintf(stderr, "stand-in: sound: %s\n", pa_strerror(pa_context_errno(ctx)));
  pa_threaded_mainloop_unlock(loop);
  return -1;
}

static Window window;
static int slide;

static void paint_slide(Display *d) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, window, &a)) return;
  GC gc = XCreateGC(d, window, 0, NULL);
  XSetForeground(d, gc, 0xf0f0e8);
  XFillRectangle(d, window, gc, 0, 0, (unsigned)a.width, (unsigned)a.height);
  XSetForeground(d, gc, 0x203040);
  XFillRectangle(d, window, gc, (slide % 3) * a.width / 3, 0, (unsigned)(a.width / 3), (unsigned)a.height);
  XFreeGC(d, gc);
  XFlush(d);
}

static Display *open_window(const char *title, int no_pid, int iconic, int wm_name_only, int slides) {
  Display *d = XOpenDisplay(NULL);
  if (!d) return NULL;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, slides ? 900 : 200, slides ? 600 : 100, 0, 0, 0);
  window = w;
  if (slides) XSelectInput(d, w, ExposureMask);
  if (wm_name_only) {
    XStoreName(d, w, title);
  } else {
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, (const unsigned char *)title, (int)strlen(title));
    XStoreName(d, w, "legacy-title");
  }
  if (!no_pid) {
    unsigned long pid = (unsigned long)getpid();
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    (const unsigned char *)&pid, 1);
  }
  XWMHints hints;
  memset(&hints, 0, sizeof hints);
  hints.flags = StateHint;
  hints.initial_state = iconic ? IconicState : NormalState;
  XSetWMHints(d, w, &hints);
  XMapWindow(d, w);
  XSync(d, False);
  return d;
}

int main(int argc, char **argv) {
  const char *record = NULL, *play = NULL, *title = NULL;
  int corked = 0, no_pid = 0, iconic = 0, wm_name_only = 0, slides = 0;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--record") && i + 1 < argc) record = argv[++i];
    else if (!strcmp(argv[i], "--play") && i + 1 < argc) play = argv[++i];
    else if (!strcmp(argv[i], "--window") && i + 1 < argc) title = argv[++i];
    else if (!strcmp(argv[i], "--corked")) corked = 1;
    else if (!strcmp(argv[i], "--no-pid")) no_pid = 1;
    else if (!strcmp(argv[i], "--iconic")) iconic = 1;
    else if (!strcmp(argv[i], "--wm-name-only")) wm_name_only = 1;
    else if (!strcmp(argv[i], "--slides")) slides = 1;
    else {
      fprintf(stderr, "stand-in: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  if ((record || play) && open_sound(record, corked, play) < 0) return 1;
  Display *d = NULL;
  if (title && !(d = open_window(title, no_pid, iconic, wm_name_only, slides))) {
    fprintf(stderr, "stand-in: no display\n");
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  char c;
  if (!slides || !d) {
    while (read(0, &c, 1) > 0) {
    }
    return 0;
  }
  for (;;) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == Expose && e.xexpose.count == 0) paint_slide(d);
    }
    fd_set in;
    FD_ZERO(&in);
    FD_SET(0, &in);
    FD_SET(ConnectionNumber(d), &in);
    if (select(ConnectionNumber(d) + 1, &in, NULL, NULL, NULL) < 0) continue;
    if (FD_ISSET(0, &in)) {
      if (read(0, &c, 1) <= 0) return 0;
      if (c == 'n') {
        slide++;
        paint_slide(d);
      }
    }
  }
}

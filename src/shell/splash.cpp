#include "shell/splash.h"

#include "config/context.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/result.h"
#include "shell/app_handle.h"
#include "shell/labels.h"
#include "shell/loading.h"
#include "shell/splash_art.h"

#include <cmath>
#include <memory>
#include <optional>

namespace tessaril::shell::splash {

namespace {

// One window's own state, held by its painter and its tick.
struct SplashState {
  runtime::MonoTime made_at;
  platform::PhysicalSize size;
  unsigned dpi = 96;          // of its last paint
  std::optional<Art> art;     // prepared at the first paint, again when the density changes
  bool first_drawn = false;
  bool slow_text = false;     // "Taking longer than usual" was asked to show
};

std::optional<platform::Picture> stored_picture() {
  auto decoded = config::decode_png(config::embedded_loading_mark);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

unsigned dpi_of(double scale) {
  if (!std::isfinite(scale) || scale <= 0) return 96;
  return static_cast<unsigned>(std::lround(96 * scale));
}

void paint(AppHandle& app, SplashState& state, platform::Canvas& canvas) {
  const auto size = canvas.size();
  state.size = size;
  const platform::PhysicalRect all{0, 0, size.width, size.height};
  canvas.fill(all, white);
  if (size.width <= 0 || size.height <= 0) return;
  const auto elapsed = app.clock().now() - state.made_at;
  const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  state.dpi = dpi_of(canvas.scale());
  if (!state.art || state.art->metrics.dpi != state.dpi) state.art = prepare(stored_picture(), state.dpi);
  const auto& art = *state.art;
  const auto& m = art.metrics;
  const auto boxes = layout(m, size.width, size.height);
  if (art.has_picture) canvas.draw_bgrx({boxes.picture.x, boxes.picture.y}, art.width, art.height, frame(art, elapsed_ms));
  canvas.draw_text(boxes.title, title_text, {static_cast<double>(m.title_px), 600, title_colour});
  if (slow_text_due(elapsed))
    canvas.draw_text(boxes.subtitle, subtitle_text, {static_cast<double>(m.subtitle_px), 400, subtitle_colour});
  if (!state.first_drawn) {
    state.first_drawn = true;
    log::get("splash::win")->info("the loading screen was first drawn {} ms after it was made", elapsed_ms);
  }
}

void tick(AppHandle& app, SplashState& state) {
  const bool up = loading::is_up(app);
  const bool offline = app.records().layout.offline_page.load();
  const auto elapsed = app.clock().now() - state.made_at;
  bool subtitle_due = false;
  if (slow_text_due(elapsed) && !state.slow_text) {
    state.slow_text = true;
    subtitle_due = true;
  }
  if ((!up && !offline) || outlived(elapsed)) {
    app.shell().remove_drawing_area(label);
    return;
  }
  const auto boxes = layout(metrics_for_dpi(state.dpi), state.size.width, state.size.height);
  // A frame the shell cannot draw (the area went with its window) is skipped: the next tick draws again.
  (void)app.shell().redraw_drawing_area(label, boxes.picture);
  if (subtitle_due) (void)app.shell().redraw_drawing_area(label, boxes.subtitle);
}

}  // namespace

void create(AppHandle& app, platform::PhysicalSize size) {
  auto& shell = app.shell();
  if (shell.has_drawing_area(label)) shell.remove_drawing_area(label);
  if (!shell.has_window(labels::main)) return;
  auto state = std::make_shared<SplashState>();
  state->made_at = app.clock().now();
  state->size = size;
  state->dpi = dpi_of(shell.scale_factor(labels::main).value_or(1));
  platform::DrawingAreaOptions options;
  options.label = label;
  options.bounds = {0, 0, size.width, size.height};
  options.paint = [&app, state](platform::Canvas& canvas) { paint(app, *state, canvas); };
  options.tick_ms = tick_ms;
  options.tick = [&app, state] { tick(app, *state); };
  if (auto made = shell.add_drawing_area(labels::main, options); !made)
    log::get("splash::win")->warn("the loading screen could not be made, so the window opens without it: {}", made.error());
}

void fit(AppHandle& app, platform::PhysicalSize size) {
  runtime::warn_if_failed(app.shell().set_drawing_area_bounds(label, {0, 0, size.width, size.height}), "splash",
                          "fitting the loading screen");
}

void close(AppHandle& app) { app.shell().remove_drawing_area(label); }

bool exists(AppHandle& app) { return app.shell().has_drawing_area(label); }

}  // namespace tessaril::shell::splash

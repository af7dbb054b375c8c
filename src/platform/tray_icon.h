#pragma once
// The tray icon with its menu. Every operation, the making included, is
// called on the main thread (the window event loop) and never waits; callers
// elsewhere post the work (`Shell::post`). The menu handler is called there too.
#include "platform/picture.h"
#include "runtime/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessaril::platform {


enum class TrayItemKind { plain, check, separator };

struct TrayItem {
  std::string id;  // what the menu handler is told; empty for a separator
  TrayItemKind kind = TrayItemKind::plain;
  std::string text;
  bool enabled = true;
  bool checked = false;  // check entries only
  bool operator==(const TrayItem&) const = default;
};

struct TrayOptions {
  std::string id;                  // the tray icon's identity ("tessaril")
  std::string tooltip;
  std::vector<Picture> pictures;   // prepared once; `show_picture` switches among them; the first shows at start
  std::vector<TrayItem> menu;      // in menu order
  std::vector<TrayItem> held;      // made now, put into the menu later by `insert`
  std::function<void(const std::string& id)> on_menu;  // an entry was chosen (a check entry's mark already flipped)
};

using runtime::Result;

class Tray {
 public:
  virtual ~Tray() = default;
  [[nodiscard]] virtual Result<> set_text(const std::string& id, const std::string& text) = 0;
  [[nodiscard]] virtual Result<> set_enabled(const std::string& id, bool enabled) = 0;
  [[nodiscard]] virtual Result<> set_checked(const std::string& id, bool checked) = 0;
  [[nodiscard]] virtual Result<bool> checked(const std::string& id) const = 0;
  // Puts a made entry that is not in the menu at `index` (separators count).
  [[nodiscard]] virtual Result<> insert(const std::string& id, std::size_t index) = 0;
  // Takes an entry out of the menu; it stays made for a later `insert`.
  [[nodiscard]] virtual Result<> remove(const std::string& id) = 0;
  virtual bool in_menu(const std::string& id) const = 0;
  [[nodiscard]] virtual Result<> set_tooltip(const std::string& text) = 0;
  [[nodiscard]] virtual Result<> show_picture(std::size_t index) = 0;
};

// Builds a tray icon; the error is the system's text.
using MakeTray = std::function<runtime::Result<std::unique_ptr<Tray>>(TrayOptions)>;

}  // namespace tessaril::platform

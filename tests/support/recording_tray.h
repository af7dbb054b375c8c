#pragma once
// A tray held in memory: it keeps the menu as the program left it and every
// change it was asked for, and can play a user's choice of an entry.
#include "platform/tray_icon.h"
#include "runtime/result.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaril::test {

class RecordingTray final : public platform::Tray {
 public:
  explicit RecordingTray(platform::TrayOptions o) : options(o), menu(o.menu), tooltip(o.tooltip) {
    for (auto& item : o.held) held.emplace(item.id, item);
  }

  platform::TrayOptions options;           // as built
  std::vector<platform::TrayItem> menu;    // the menu now, in order
  std::map<std::string, platform::TrayItem> held;  // made, not in the menu
  std::string tooltip;
  std::size_t picture = 0;
  std::vector<std::string> changes;        // every change asked for, in order
  std::set<std::string> failing;           // operations ("set_text" ...) that fail
  bool mark_unreadable = false;

  const platform::TrayItem* item(const std::string& id) const {
    for (auto& i : menu)
      if (i.id == id) return &i;
    auto it = held.find(id);
    return it == held.end() ? nullptr : &it->second;
  }
  std::vector<std::string> menu_ids() const {
    std::vector<std::string> ids;
    for (auto& i : menu) ids.push_back(i.kind == platform::TrayItemKind::separator ? "-" : i.id);
    return ids;
  }
  // The user chose the entry: a check entry flips its mark first.
  void choose(const std::string& id) {
    if (auto* i = find(id); i && i->kind == platform::TrayItemKind::check) i->checked = !i->checked;
    if (options.on_menu) options.on_menu(id);
  }

  platform::Result<> set_text(const std::string& id, const std::string& text) override {
    return change("set_text", id, [&](platform::TrayItem& i) { i.text = text; });
  }
  platform::Result<> set_enabled(const std::string& id, bool enabled) override {
    return change("set_enabled", id, [&](platform::TrayItem& i) { i.enabled = enabled; });
  }
  platform::Result<> set_checked(const std::string& id, bool checked) override {
    return change("set_checked", id, [&](platform::TrayItem& i) { i.checked = checked; });
  }
  runtime::Result<bool> checked(const std::string& id) const override {
    const auto* i = item(id);
    if (!i || mark_unreadable) return tl::unexpected(std::string("no mark"));
    return i->checked;
  }
  platform::Result<> insert(const std::string& id, std::size_t index) override {
    changes.push_back("insert " + id + " " + std::to_string(index));
    auto it = held.find(id);
    if (failing.count("insert") || it == held.end() || index > menu.size()) return tl::unexpected(std::string("insert"));
    menu.insert(menu.begin() + static_cast<std::ptrdiff_t>(index), it->second);
    held.erase(it);
    return {};
  }
  platform::Result<> remove(const std::string& id) override {
    changes.push_back("remove " + id);
    auto it = std::find_if(menu.begin(), menu.end(), [&](auto& i) { return i.id == id; });
    if (failing.count("remove") || it == menu.end()) return tl::unexpected(std::string("remove"));
    held.emplace(id, *it);
    menu.erase(it);
    return {};
  }
  bool in_menu(const std::string& id) const override {
    return std::any_of(menu.begin(), menu.end(), [&](auto& i) { return i.id == id; });
  }
  platform::Result<> set_tooltip(const std::string& text) override {
    changes.push_back("set_tooltip " + text);
    if (failing.count("set_tooltip")) return tl::unexpected(std::string("set_tooltip"));
    tooltip = text;
    return {};
  }
  platform::Result<> show_picture(std::size_t index) override {
    changes.push_back("show_picture " + std::to_string(index));
    if (failing.count("show_picture") || index >= options.pictures.size()) return tl::unexpected(std::string("picture"));
    picture = index;
    return {};
  }

 private:
  platform::TrayItem* find(const std::string& id) {
    return const_cast<platform::TrayItem*>(static_cast<const RecordingTray*>(this)->item(id));
  }
  template <typename Fn>
  platform::Result<> change(const char* what, const std::string& id, Fn fn) {
    changes.push_back(std::string(what) + " " + id);
    auto* i = find(id);
    if (failing.count(what) || !i) return tl::unexpected(std::string(what));
    fn(*i);
    return {};
  }
};

// Makes RecordingTrays, or fails with `error`; `last` is the newest made.
struct RecordingTrayMaker {
  RecordingTray* last = nullptr;
  std::optional<std::string> error;
  platform::MakeTray maker() {
    return [this](platform::TrayOptions o) -> runtime::Result<std::unique_ptr<platform::Tray>> {
      if (error) return tl::unexpected(*error);
      auto tray = std::make_unique<RecordingTray>(std::move(o));
      last = tray.get();
      return std::unique_ptr<platform::Tray>(std::move(tray));
    };
  }
};

}  // namespace tessaril::test

#pragma once
// The user's windows as a test sets them: a stacking list (front-most first),
// the program of each process, and what raising and activating did, in
// order. Raising and activating move the window to the front as a window
// manager would; a handle put in `refused` is refused.
#include "platform/work_windows.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tessaril::test {

class FakeWorkWindows final : public platform::WorkWindows {
 public:
  std::vector<platform::StackedWindow> stack;        // front-most first
  std::map<std::uint32_t, std::string> programs;     // a process missing here cannot be read
  std::set<std::uint64_t> refused;                   // raise and activate fail for these
  std::vector<std::string> actions;                  // "raise 12", "activate 10"
  std::map<std::uint32_t, int> program_asks;         // how often each process was asked
  std::function<void()> on_window_now;               // runs (once) as a window is asked about, unlocked

  // A normal window of `program` (process `pid`) at the back of the stack.
  platform::StackedWindow& add(std::uint64_t handle, std::uint32_t pid, const std::string& program,
                               const std::string& title) {
    programs[pid] = program;
    stack.push_back({});
    auto& w = stack.back();
    w.handle = handle;
    w.process_id = pid;
    w.title = title;
    return w;
  }
  platform::StackedWindow* find(std::uint64_t handle) {
    auto it = std::find_if(stack.begin(), stack.end(), [&](const auto& w) { return w.handle == handle; });
    return it == stack.end() ? nullptr : &*it;
  }
  void close(std::uint64_t handle) {
    std::erase_if(stack, [&](const auto& w) { return w.handle == handle; });
  }
  std::vector<std::uint64_t> order() const {
    std::vector<std::uint64_t> out;
    for (const auto& w : stack) out.push_back(w.handle);
    return out;
  }

  std::vector<platform::StackedWindow> stacking() override {
    std::lock_guard lock(mutex_);
    return stack;
  }
  std::optional<std::string> process_program(std::uint32_t pid) override {
    std::lock_guard lock(mutex_);
    ++program_asks[pid];
    auto it = programs.find(pid);
    if (it == programs.end()) return std::nullopt;
    return it->second;
  }
  std::optional<platform::WindowNow> window_now(std::uint64_t handle) override {
    if (auto hook = std::exchange(on_window_now, nullptr)) hook();
    std::lock_guard lock(mutex_);
    auto* w = find(handle);
    if (!w) return std::nullopt;
    return platform::WindowNow{w->process_id, w->title};
  }
  bool is_minimised(std::uint64_t handle) override {
    std::lock_guard lock(mutex_);
    auto* w = find(handle);
    return w && w->minimised;
  }
  bool raise(std::uint64_t handle) override { return bring(handle, "raise"); }
  bool activate(std::uint64_t handle) override { return bring(handle, "activate"); }

 private:
  bool bring(std::uint64_t handle, const char* how) {
    std::lock_guard lock(mutex_);
    actions.push_back(std::string(how) + " " + std::to_string(handle));
    auto* w = find(handle);
    if (!w || refused.count(handle)) return false;
    auto copy = *w;
    copy.minimised = false;
    close(handle);
    stack.insert(stack.begin(), copy);
    return true;
  }
  std::mutex mutex_;
};

}  // namespace tessaril::test

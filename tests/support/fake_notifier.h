#pragma once
// The program's notifier as the records and the window code see it: keeps
// each notice asked for, in order, and shows nothing.
#include "app/notifier.h"

#include <string>
#include <utility>
#include <vector>

namespace tessaril::test {

class FakeNotifier final : public app::Notifier {
 public:
  std::vector<std::pair<std::string, std::string>> shown;  // title, body
  void show_notification(std::string title, std::string body) override {
    shown.emplace_back(std::move(title), std::move(body));
  }
};

}  // namespace tessaril::test

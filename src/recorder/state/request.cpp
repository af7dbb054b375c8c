#include "recorder/state/request.h"

#include <array>

namespace tessaril::recorder {

std::string_view update_now_answer_name(UpdateNowAnswer answer) {
  static constexpr std::array<std::string_view, 5> names{"installing", "after_call", "downloading", "newest",
                                                         "website"};
  return names[static_cast<std::size_t>(answer)];
}

}  // namespace tessaril::recorder

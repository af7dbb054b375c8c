#include "shell/loading.h"

namespace tessaril::shell::loading {

std::uint64_t begin(AppHandle&, bool) { return 0; }
bool is_up(AppHandle&) { return false; }
void start_limit_timer(AppHandle&, std::uint64_t) {}

}  // namespace tessaril::shell::loading

#include "shell/panel.h"

namespace tessaril::shell {

void set_panel(AppHandle&, bool) {}

}  // namespace tessaril::shell

#include "shell/portal_scripts.h"

namespace tessaril::shell {

std::string desktop_bridge_script() { return {}; }
std::string theme_script() { return {}; }
void on_page_load(AppHandle&, platform::LoadStage) {}

}  // namespace tessaril::shell

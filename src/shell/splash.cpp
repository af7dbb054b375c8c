#include "shell/splash.h"

namespace tessaril::shell::splash {

void create(AppHandle&, platform::PhysicalSize) {}
void fit(AppHandle&, platform::PhysicalSize) {}
void close(AppHandle&) {}
bool exists(AppHandle&) { return false; }

}  // namespace tessaril::shell::splash

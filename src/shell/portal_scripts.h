#pragma once
// The scripts the portal web view runs at the start of every document, and its
// page-load hook. Not built yet: both scripts are empty (so none is added) and
// the hook does nothing.
#include "platform/shell.h"

#include <string>

namespace tessaril::shell {

class AppHandle;

// With the placeholders "__HOST__" (the portal host) and "__VERSION__".
std::string desktop_bridge_script();
// With the placeholder "__HOST__".
std::string theme_script();

// The portal's top-level document started or finished loading.
void on_page_load(AppHandle& app, platform::LoadStage stage);

}  // namespace tessaril::shell

#pragma once
// The probe pages (tests/support/probe_ui) and the program's seal pictures,
// packed by the same build step as the program's pages.
#include "config/assets.h"

namespace tessaril::fixtures {
extern const config::assets::AssetSet probe_assets;
}  // namespace tessaril::fixtures

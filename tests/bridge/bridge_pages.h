#pragma once
// The pages of tests/bridge/pages, packed by the same build step as the program's pages.
#include "config/assets.h"

namespace tessaril::fixtures {
extern const config::assets::AssetSet bridge_pages;
}  // namespace tessaril::fixtures

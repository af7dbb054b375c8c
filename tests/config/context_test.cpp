#include "config/context.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <pthread.h>

using namespace tessaril;

namespace {
const config::assets::AssetSet no_assets{};
}

TEST(AppContext, IdentityPackageAndPluginSettings) {
  auto ctx = config::generated_context(no_assets, config::program_icon(32));
  EXPECT_EQ(ctx.config.product_name, "Tessaril");
  EXPECT_EQ(ctx.config.version, "0.1.32");
  EXPECT_EQ(ctx.package.version, (config::SemVer{0, 1, 32}));
  EXPECT_EQ(ctx.package.package_name, "tessaril-desktop");
  EXPECT_EQ(ctx.package.description.rfind("Tessaril for Linux: the portal in a native window, ", 0), 0u)
      << ctx.package.description;
  // The permission authority: the program's own manifest and the resolved table.
  EXPECT_EQ(ctx.permissions.manifest.size(), 86u);
  EXPECT_TRUE(ctx.permissions.table.check("get_state", {"main", "status", config::PageKind::local}));
  EXPECT_EQ(ctx.config.packaging.icons.front(), "icons/32x32.png");
  EXPECT_FALSE(ctx.config.security.freeze_prototype);
  EXPECT_FALSE(ctx.config.security.asset_protocol);
  // Exactly two plugins carry settings, their keys in sorted order.
  ASSERT_EQ(ctx.config.plugins.size(), 2u);
  EXPECT_FALSE(ctx.config.plugins.contains("shell"));
  EXPECT_EQ(ctx.config.plugins["deep-link"].dump(), R"({"desktop":{"schemes":["tessaril"]}})");
  const auto& up = ctx.config.plugins["updater"];
  std::vector<std::string> keys;
  for (auto it = up.begin(); it != up.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "requireSignedVersion", "windows"}));
  EXPECT_EQ(up["endpoints"][0], "https://tessaril.example/desktop/latest.json");
  EXPECT_EQ(up["pubkey"].get<std::string>().size(), 152u);
  EXPECT_EQ(up["windows"]["installMode"], "passive");
}

TEST(AppContext, WindowIconAtTheLargeIconSizeAndBelowOneCountsAs32) {
  struct Case { int metric; int size; } cases[] = {{0, 32}, {-3, 32}, {48, 48}, {32, 32}, {256, 256}, {300, 300}};
  for (auto c : cases) {
    auto ctx = config::generated_context(no_assets, config::program_icon(c.metric));
    ASSERT_TRUE(ctx.default_window_icon) << c.metric;
    EXPECT_EQ(ctx.default_window_icon->width, static_cast<std::uint32_t>(c.size));
    EXPECT_EQ(ctx.default_window_icon->height, static_cast<std::uint32_t>(c.size));
    EXPECT_EQ(ctx.default_window_icon->rgba.size(), static_cast<std::size_t>(c.size * c.size * 4));
    EXPECT_EQ(ctx.default_window_icon->rgba[3], 0) << "the corner is transparent";
  }
}

TEST(AppContext, AnUnreadableIconLeavesNoWindowIconAndOneWarning) {
  test::LogCapture logs;
  config::IconSource broken{32, [](int) { return config::icon_at_size("not an icon", 32); }};
  auto ctx = config::generated_context(no_assets, broken);
  EXPECT_FALSE(ctx.default_window_icon);
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib", "warning",
                            "failed to load the default window icon from the application icon resource: "
                            "not an icon file"));
  EXPECT_EQ(logs.lines().size(), 1u);
}

TEST(AppContext, BuiltOnItsOwnThreadWithAnEightMebibyteStack) {
  // New threads default to a small stack here, so only the builder's own
  // stack size gives the context thread its 8 MiB.
  pthread_attr_t small;
  ASSERT_EQ(pthread_attr_init(&small), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&small, 1024 * 1024), 0);
  pthread_attr_t before;
  ASSERT_EQ(pthread_getattr_default_np(&before), 0);
  ASSERT_EQ(pthread_setattr_default_np(&small), 0);
  std::size_t stack_bytes = 0;
  auto ok = config::build_on_own_thread([&stack_bytes] {
    pthread_attr_t mine;
    if (pthread_getattr_np(pthread_self(), &mine) == 0) {
      pthread_attr_getstacksize(&mine, &stack_bytes);
      pthread_attr_destroy(&mine);
    }
    return config::generated_context(no_assets, config::program_icon(32));
  });
  pthread_setattr_default_np(&before);
  pthread_attr_destroy(&before);
  pthread_attr_destroy(&small);
  ASSERT_TRUE(ok);
  EXPECT_EQ(stack_bytes, 8u * 1024 * 1024);
  EXPECT_EQ(ok->config.product_name, "Tessaril");
  auto bad = config::build_on_own_thread([]() -> config::AppContext { throw std::runtime_error("bad version"); });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().what, "bad version");
  EXPECT_EQ(bad.error().kind, config::ContextPanic::Kind::threw);
}

TEST(SemVer, OnlyPlainReleaseVersionsParse) {
  struct Case { const char* text; bool ok; } cases[] = {
      {"0.1.32", true}, {"10.0.0", true}, {"0.1", false}, {"0.1.32-beta", false}, {"0.1.32+b1", false},
      {"01.1.1", false}, {"v1.2.3", false}, {"1..3", false}, {"", false}, {"1.2.3.4", false}};
  for (auto c : cases) EXPECT_EQ(config::parse_semver(c.text).has_value(), c.ok) << c.text;
}

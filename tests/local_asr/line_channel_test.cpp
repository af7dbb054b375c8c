// The engine's line events on the transcript channel.
#include "local_asr/line_channel.h"

#include <gtest/gtest.h>

namespace tessaril::local_asr::engine {
namespace {

namespace ev = live::live_event;

TEST(ChannelLineEvents, LinesAndInterimsBecomeTranscriptEventsInOrderAndAreDroppedOnceTheReaderIsGone) {
  auto [tx, rx] = runtime::make_unbounded_channel<live::LiveEvent>();
  auto events = line_events_to(std::move(tx));
  events->interim(live::LiveLine{"Others", "and th"});
  events->interim(std::nullopt);
  events->line(live::LiveLine{"You", "and then"});
  EXPECT_EQ(rx.try_receive(), live::LiveEvent(ev::Interim{live::LiveLine{"Others", "and th"}}));
  EXPECT_EQ(rx.try_receive(), live::LiveEvent(ev::Interim{std::nullopt}));
  EXPECT_EQ(rx.try_receive(), live::LiveEvent(ev::Line{{"You", "and then"}}));
  EXPECT_EQ(rx.try_receive(), std::nullopt);
  EXPECT_FALSE(rx.is_finished()) << "the engine still holds its sender";

  { auto gone = std::move(rx); }
  events->line(live::LiveLine{"You", "nobody reads this"});  // dropped, no failure
  events.reset();
}

}  // namespace
}  // namespace tessaril::local_asr::engine

#pragma once
// The local engine's line events as transcript events: each line and interim
// line goes on the channel that the recorder's transcript forwarder reads, in
// the same records as the service's live transcript. Both workers send into
// one channel; a send never waits, and once the reader is gone the events are
// dropped.
#include "app/live_line.h"
#include "local_asr/segmenter.h"
#include "runtime/unbounded_channel.h"

#include <memory>
#include <optional>

namespace tessaril::local_asr::engine {

class ChannelLineEvents final : public LineEvents {
 public:
  explicit ChannelLineEvents(runtime::UnboundedSender<live::LiveEvent> events) : events_(std::move(events)) {}
  // A receiver that has gone (the session ended) takes no more lines.
  void line(live::LiveLine line) override { (void)events_.send(live::live_event::Line{std::move(line)}); }
  void interim(std::optional<live::LiveLine> line) override {
    (void)events_.send(live::live_event::Interim{std::move(line)});
  }

 private:
  runtime::UnboundedSender<live::LiveEvent> events_;
};

// The line events of an `EngineConfig`, sending into `events`.
inline std::shared_ptr<LineEvents> line_events_to(runtime::UnboundedSender<live::LiveEvent> events) {
  return std::make_shared<ChannelLineEvents>(std::move(events));
}

}  // namespace tessaril::local_asr::engine

#pragma once
// What a send that never waits found: sent, the channel full, or the channel closed.
namespace tessaril::runtime {

enum class SendResult { sent, full, closed };

}  // namespace tessaril::runtime

#include "service/net/net_context.h"

#include "runtime/runtime.h"

namespace tessaril::net {

NetContext transfer_context(runtime::Runtime& runtime, runtime::Clock& clock) {
  return NetContext{runtime.transfers(), &clock};
}

}  // namespace tessaril::net

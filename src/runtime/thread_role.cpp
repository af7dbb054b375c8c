#include "runtime/thread_role.h"

namespace tessaril::runtime {
namespace {

thread_local ThreadRole role = ThreadRole::other;

}  // namespace

ThreadRole this_thread_role() { return role; }

void set_this_thread_role(ThreadRole r) { role = r; }

}  // namespace tessaril::runtime

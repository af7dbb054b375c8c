#pragma once
// What the running instance does when the program is launched again.
#include "platform/single_instance.h"
#include "service/deep_link.h"

#include <functional>

namespace tessaril::program {

// In the first instance, for every later launch: the link facility (when it
// runs) sees the whole argument list first; a launch that is one link of the
// program's scheme is then left to the link handler; any other launch shows
// the portal window without navigating (`show_portal` starts that as a task
// and returns).
void single_instance_callback(const platform::Launch& launch, deep_link::LinkFacility* links,
                              const std::function<void()>& show_portal);

}  // namespace tessaril::program

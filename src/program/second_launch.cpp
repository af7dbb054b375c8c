#include "program/second_launch.h"

namespace tessaril::program {

void single_instance_callback(const platform::Launch& launch, deep_link::LinkFacility* links,
                              const std::function<void()>& show_portal) {
  if (links) links->handle_arguments(launch.arguments);
  if (deep_link::link_of_launch(launch.arguments)) return;
  show_portal();
}

}  // namespace tessaril::program

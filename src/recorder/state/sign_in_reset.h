#pragma once
// Forgetting what belongs to an earlier sign-in or portal.
#include "app/sign_in_generation.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tessaril::recorder {

// A report-ready notification held back while a recording is on.
struct PostponedReport {
  std::string meeting_id;
  std::uint64_t generation = 0;  // the sign-in generation it belongs to
};

// Raises the sign-in generation and drops the held-back report notifications.
void reset_for_sign_in(app::SignInGeneration& generation, std::vector<PostponedReport>& postponed_reports);

}  // namespace tessaril::recorder

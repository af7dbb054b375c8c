#pragma once
// Forgetting what belongs to an earlier sign-in or portal.
#include "app/sign_in_generation.h"
#include "recorder/state/later_surfaces.h"

#include <vector>

namespace tessaril::recorder {

// Raises the sign-in generation and drops the held-back report notifications.
void reset_for_sign_in(app::SignInGeneration& generation, std::vector<PostponedReport>& postponed_reports);

}  // namespace tessaril::recorder

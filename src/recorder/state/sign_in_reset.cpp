#include "recorder/state/sign_in_reset.h"

namespace tessaril::recorder {

void reset_for_sign_in(app::SignInGeneration& generation, std::vector<PostponedReport>& postponed_reports) {
  app::signal_sign_in_changed(generation);
  postponed_reports.clear();
}

}  // namespace tessaril::recorder

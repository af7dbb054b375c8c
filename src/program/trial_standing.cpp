#include "program/trial_standing.h"

namespace tessaril::program {

void TrialStanding::shown() {
  shown_ = true;
  say_if(settled_);
}

void TrialStanding::settled() {
  settled_ = true;
  say_if(shown_);
}

void TrialStanding::quitting() { say_if(shown_); }

void TrialStanding::say_if(bool due) {
  if (!due || said_) return;
  said_ = true;
  if (say_) say_();
}

}  // namespace tessaril::program

#pragma once
// The two devices a recording captures, by the names people see, and the
// list of microphones the settings offer.
#include "platform/audio_capture.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::audio {

struct Route {
  std::optional<std::string> output;  // the output whose sound is the call audio; none: the default
  std::optional<std::string> input;   // the microphone; none: the default
  bool operator==(const Route&) const = default;
};

}  // namespace tessaril::audio

namespace tessaril::audio::route {

// The names of the connected microphones (never an output's monitor), sorted
// by their lower-cased form and without exact repeats. Blocking; never fails
// (a failure logs one warning and gives an empty list).
std::vector<std::string> list_microphones(platform::AudioSystem& system);

// The same order and de-duplication over given names.
std::vector<std::string> sorted_microphone_names(std::vector<std::string> names);

}  // namespace tessaril::audio::route

namespace tessaril::audio::route {

// The key by which two exception entries are the same: trimmed, lower-cased,
// the prefixes "https://", "http://" and "www." taken off the front for as
// long as one of them is there, the part before the first "." when the text
// has one and no white space, then its letters and digits only (any script);
// none when fewer than three characters are left.
std::optional<std::string> host_of_url(std::string_view text);

}  // namespace tessaril::audio::route

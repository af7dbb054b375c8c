#pragma once
// The voice-activity model the program carries (Silero v6.2.0 in whisper.cpp's
// form) and its copy in the models folder, where whisper.cpp opens it.
#include "runtime/result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace tessaril::local_asr::engine {

extern const std::string_view carried_voice_detector;
inline constexpr const char* voice_detector_file = "ggml-silero-v6.2.0.bin";

// The detector file in `models_dir`, written (through a ".part" file) when it
// is missing or its bytes differ from the carried ones. The failure text is
// the side's message ("the models folder could not be made: …", "the voice
// detector could not be written: …").
runtime::Result<std::filesystem::path> ensure_voice_detector(const std::filesystem::path& models_dir,
                                                             std::string_view carried = carried_voice_detector);

}  // namespace tessaril::local_asr::engine

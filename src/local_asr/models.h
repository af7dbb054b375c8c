#pragma once
// The speech models on disk: the catalogue, the ready check, the download
// (digest checked while the bytes arrive, moved into place only when whole)
// and the long-lived task that keeps them there while the live transcript is
// on.
#include "local_asr/cpu.h"
#include "runtime/result.h"
#include "service/net/net_context.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::app {
class AppState;
}

namespace tessaril::local_asr {

struct SpeechModel {
  std::string name;
  std::string file;        // its file name in the models folder
  std::string md5;         // 32 lowercase hexadecimal digits of the whole file
  std::uint64_t size = 0;  // bytes
};

namespace models {

inline constexpr const char* fast_model_name = "tessaril-2-light";

// The light (fast) model first, then the accurate one: the order of checking
// and downloading.
const std::vector<SpeechModel>& builtin_catalogue();

// The earlier pair, removed once both current models are ready.
inline constexpr const char* earlier_files[] = {"ggml-base-q5_1.bin", "ggml-small-q5_1.bin"};

// Where the models come from: the catalogue and the address they are
// downloaded under ({base}/{md5}/{file}).
struct ModelSource {
  std::vector<SpeechModel> catalogue;
  std::string base;  // no trailing "/"
};
// The built-in catalogue under the public website's /models.
ModelSource builtin_source();
// Another source, described in JSON: {"base": "http://…/models", "models":
// [{"name": …, "file": …, "md5": …, "size": …}, …]}, for pointing the program
// at a stand-in website. File names must be plain names in the folder.
runtime::Result<ModelSource> read_source(std::string_view json);
// The same from a file of at most 1 MiB.
runtime::Result<ModelSource> read_source_file(const std::filesystem::path& path);

// Whether the sign-in token may go with a download from `base`: only when the
// portal and the website are the built-in https ones (one service).
bool token_may_go(std::string_view portal_origin, std::string_view base);

// Ready: the file is there with the catalogue's length (the digest was checked
// before it got its name). A file that cannot be examined is not ready.
bool file_ready(const std::filesystem::path& dir, const SpeechModel& model);

// The model files a local engine starts with: the light model's when it is
// ready, with the accurate one's when that is ready too; none without the light one.
struct ReadyPaths {
  std::filesystem::path fast;
  std::optional<std::filesystem::path> accurate;
};
std::optional<ReadyPaths> ready_paths(const std::filesystem::path& dir, const std::vector<SpeechModel>& catalogue);

// Sets fast_ready for the light model, accurate_ready for the other.
void mark_ready(app::AppState& app, const SpeechModel& model);

// Where one download gets its bytes, and where it tells how far it is.
struct DownloadContext {
  net::NetContext net;
  std::string base;
  // Bytes received so far: at least 1,000,000 bytes after the previous
  // report, and once more after the rename. Called on the transfer's thread.
  std::function<void(std::uint64_t received)> progress;
};

inline constexpr std::uint64_t download_timeout_seconds = 3600;
inline constexpr std::uint64_t progress_step_bytes = 1'000'000;

// Brings the model into place in `dir` and gives its path, or the failure text.
boost::asio::awaitable<runtime::Result<std::filesystem::path>> download(
    const SpeechModel& model, const std::filesystem::path& dir, std::optional<std::string> token,
    const DownloadContext& context);

// What the speech-model task is given besides the folder and the state.
struct TaskContext {
  net::NetContext net;  // its clock times the passes
  ModelSource source;
  CpuCheck* cpu;
};

inline constexpr std::chrono::seconds pass_interval{60};

// The task: the processor check once, then a pass every 60 s for the life of
// the process. Ends only when the processor cannot run the models.
boost::asio::awaitable<void> model_task(std::filesystem::path dir, std::shared_ptr<app::AppState> app,
                                        TaskContext context);

}  // namespace models
}  // namespace tessaril::local_asr

#include "local_asr/models.h"

#include "app/app_state.h"
#include "build_config.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/runtime.h"
#include "service/api/api.h"
#include "service/net/http_client.h"
#include "url/portal_origin.h"
#include "service/net/url_parts.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <unistd.h>

namespace tessaril::local_asr::models {
namespace {

namespace fs = std::filesystem;


std::string os_error(int code) { return std::error_code(code, std::generic_category()).message(); }

std::string saved_failure(const std::string& error) { return "the speech model could not be saved: " + error; }

struct DigestDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The body goes into the partial file and the digest as it arrives; the
// transfer stops at the first piece that takes it past the catalogue size.
class PartFile final : public net::BodySink {
 public:
  PartFile(const SpeechModel& model, fs::path path, const DownloadContext& context)
      : model_(model), path_(std::move(path)), context_(context) {}

  bool accept(const net::HttpResponse& head) override {
    if (head.status < 200 || head.status > 299) return false;
    // Created, or emptied when a stale one is there.
    file_.reset(std::fopen(path_.c_str(), "wb"));
    if (!file_) {
      failure_ = saved_failure(os_error(errno));
      return false;
    }
    digest_.reset(EVP_MD_CTX_new());
    if (!digest_ || EVP_DigestInit_ex(digest_.get(), EVP_md5(), nullptr) != 1) {
      failure_ = saved_failure("no MD5 digest could be made");
      return false;
    }
    return true;
  }

  bool write(std::string_view chunk) override {
    if (std::fwrite(chunk.data(), 1, chunk.size(), file_.get()) != chunk.size()) {
      failure_ = saved_failure(os_error(errno));
      return false;
    }
    EVP_DigestUpdate(digest_.get(), chunk.data(), chunk.size());
    received_ += chunk.size();
    if (received_ - last_reported_ >= progress_step_bytes) {
      last_reported_ = received_;
      if (context_.progress) context_.progress(received_);
    }
    return received_ <= model_.size;
  }

  bool opened() const { return file_ != nullptr; }
  const std::optional<std::string>& failure() const { return failure_; }
  std::uint64_t received() const { return received_; }

  // Flushed to the disk and closed; false with the failure text set.
  bool close() {
    std::FILE* f = file_.release();
    bool ok = std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
    const int flush_error = errno;
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) failure_ = saved_failure(os_error(flush_error ? flush_error : errno));
    return ok;
  }

  std::string hex_digest() {
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest_.get(), bytes, &length);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
      out += hex[bytes[i] >> 4];
      out += hex[bytes[i] & 0xf];
    }
    return out;
  }

 private:
  const SpeechModel& model_;
  fs::path path_;
  const DownloadContext& context_;
  std::unique_ptr<std::FILE, FileCloser> file_;
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest_;
  std::optional<std::string> failure_;
  std::uint64_t received_ = 0;
  std::uint64_t last_reported_ = 0;
};

void remove_earlier_files(const fs::path& dir) {
  for (const char* name : earlier_files) {
    for (const std::string& file : {std::string(name), std::string(name) + ".part"}) {
      std::error_code ec;
      if (fs::remove(dir / file, ec)) log::get("local_asr")->info("removed the earlier speech model {}", file);
    }
  }
}

// Blocking: the partial file flushed to the disk and closed, its length and
// digest checked, then moved under its final name and the last report made.
runtime::Result<fs::path> finish_download(PartFile& part, const SpeechModel& model, const fs::path& final_path,
                                          const DownloadContext& context, const std::optional<std::string>& broke_off) {
  using Failed = tl::unexpected<std::string>;
  const fs::path part_path = fs::path(final_path).concat(".part");
  const bool closed = part.close();
  if (part.failure()) return Failed(*part.failure());
  if (broke_off) return Failed(*broke_off);
  if (!closed) return Failed(*part.failure());

  const std::string digest = part.hex_digest();
  std::error_code ec;
  if (part.received() != model.size || digest != model.md5) {
    fs::remove(part_path, ec);
    return Failed("the speech model arrived damaged (" + std::to_string(part.received()) + " bytes, MD5 " + digest +
                  "); it will be fetched again");
  }
  fs::rename(part_path, final_path, ec);
  if (ec) return Failed(saved_failure(ec.message()));
  if (context.progress) context.progress(part.received());
  return final_path;
}

}  // namespace

const std::vector<SpeechModel>& builtin_catalogue() {
  static const std::vector<SpeechModel> rows{
      {"tessaril-2-light", "ggml-base-tessaril-2-q8_0.bin", "3879752364d180d3e7ef94e9c752c5ea", 81'768'602},
      {"tessaril-6", "ggml-small-tessaril-6-q8_0.bin", "7b60c64daecf2a43cbbf14cba9d081db", 264'464'624},
  };
  return rows;
}

ModelSource builtin_source() { return ModelSource{builtin_catalogue(), std::string(build::website_origin) + "/models"}; }

runtime::Result<ModelSource> read_source(std::string_view json) {
  using Failed = tl::unexpected<std::string>;
  const auto value = nlohmann::json::parse(json, nullptr, false);
  if (!value.is_object() || !value.contains("base") || !value["base"].is_string() || !value.contains("models") ||
      !value["models"].is_array() || value["models"].empty())
    return Failed("a model source needs a base address and a list of models");
  ModelSource source;
  source.base = value["base"].get<std::string>();
  while (!source.base.empty() && source.base.back() == '/') source.base.pop_back();
  if (!net::parse_url(source.base)) return Failed("the model source's base is not an address");
  for (const auto& row : value["models"]) {
    if (!row.is_object() || !row.contains("name") || !row["name"].is_string() || !row.contains("file") ||
        !row["file"].is_string() || !row.contains("md5") || !row["md5"].is_string() || !row.contains("size") ||
        !row["size"].is_number_unsigned())
      return Failed("a model needs a name, a file, an MD5 digest and a size");
    SpeechModel model{row["name"].get<std::string>(), row["file"].get<std::string>(), row["md5"].get<std::string>(),
                      row["size"].get<std::uint64_t>()};
    const bool plain_name = !model.file.empty() && model.file != "." && model.file != ".." &&
                            model.file.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
    const bool digest = model.md5.size() == 32 && model.md5.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (!plain_name || !digest) return Failed("the model " + model.name + " has no plain file name or no MD5 digest");
    source.catalogue.push_back(std::move(model));
  }
  return source;
}

runtime::Result<ModelSource> read_source_file(const fs::path& path) {
  constexpr std::uintmax_t most = 1 << 20;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) > most || ec)
    return tl::unexpected("the model source " + path.string() + " is not a readable file");
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return tl::unexpected("the model source " + path.string() + " could not be read: " + os_error(errno));
  std::string text(most + 1, '\0');
  const std::size_t n = std::fread(text.data(), 1, text.size(), f);
  std::fclose(f);
  text.resize(n);
  return read_source(text);
}

bool token_may_go(std::string_view portal_origin, std::string_view base) {
  const auto builtin_base = builtin_source().base;
  const auto website = net::parse_url(build::website_origin);
  const auto portal = net::parse_url(build::portal_origin);
  return website && portal && website->scheme == "https" && portal->scheme == "https" &&
         portal_origin == build::portal_origin && base == builtin_base;
}

bool file_ready(const fs::path& dir, const SpeechModel& model) {
  std::error_code ec;
  const auto status = fs::status(dir / model.file, ec);
  if (ec || !fs::is_regular_file(status)) return false;
  const auto size = fs::file_size(dir / model.file, ec);
  return !ec && size == model.size;
}

std::optional<ReadyPaths> ready_paths(const fs::path& dir, const std::vector<SpeechModel>& catalogue) {
  const auto fast = std::find_if(catalogue.begin(), catalogue.end(), [](const auto& m) { return m.name == fast_model_name; });
  if (fast == catalogue.end() || !file_ready(dir, *fast)) return std::nullopt;
  ReadyPaths paths{dir / fast->file, std::nullopt};
  const auto accurate = std::find_if(catalogue.begin(), catalogue.end(), [](const auto& m) { return m.name != fast_model_name; });
  if (accurate != catalogue.end() && file_ready(dir, *accurate)) paths.accurate = dir / accurate->file;
  return paths;
}

void mark_ready(app::AppState& app, const SpeechModel& model) {
  app.models.with([&](app::ModelStatus& m) {
    if (model.name == fast_model_name) {
      m.fast_ready = true;
    } else {
      m.accurate_ready = true;
    }
  });
}

boost::asio::awaitable<runtime::Result<fs::path>> download(const SpeechModel& model, const fs::path& dir,
                                                                      std::optional<std::string> token,
                                                                      const DownloadContext& context) {
  using Failed = tl::unexpected<std::string>;
  const fs::path final_path = dir / model.file;
  if (file_ready(dir, model)) co_return final_path;

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) co_return Failed("the models folder could not be made: " + ec.message());

  auto client = net::http_client(context.net, download_timeout_seconds);
  auto request = api::request("GET", context.base + "/" + model.md5 + "/" + model.file);
  if (token) request = api::with_header(std::move(request), "Authorization", "Bearer " + *token, true);

  if (request.failure) co_return Failed("the speech model could not be downloaded: " + *request.failure);

  const fs::path part_path = fs::path(final_path).concat(".part");
  PartFile part(model, part_path, context);
  auto sent = client.send(std::move(request.http), part);
  auto answer = co_await std::move(sent);
  if (!answer) co_return Failed("the speech model could not be downloaded: " + answer.error().text);
  if (answer->status == 401 || answer->status == 403)
    co_return Failed("the speech model is for signed-in customers: sign in to Tessaril and it will download");
  if (answer->status < 200 || answer->status > 299)
    co_return Failed("the speech model could not be downloaded (HTTP " + std::to_string(answer->status) + ")");
  if (!part.opened()) co_return Failed(part.failure().value_or(saved_failure("no file")));
  const std::optional<std::string> broke_off =
      answer->body_failure ? std::optional("the speech model download broke off: " + answer->body_failure->text)
                           : std::nullopt;
  // Flushing up to 264 MB to the disk takes its time: it runs where the body
  // was written, never on a runtime worker.
  auto finish = [&]() -> runtime::Result<fs::path> { return finish_download(part, model, final_path, context, broke_off); };
  auto finishing = runtime::run_blocking(context.net.blocking, std::move(finish));
  co_return co_await std::move(finishing);  // named: the co_await rule
}

boost::asio::awaitable<void> model_task(fs::path dir, std::shared_ptr<app::AppState> app, TaskContext context) {
  if (!context.cpu->supported()) {
    app->models.with([](app::ModelStatus& m) { m.unsupported = true; });
    co_return;
  }
  const auto& catalogue = context.source.catalogue;
  for (;;) {
    const app::Settings settings = app::settings::snapshot(app->settings);
    if (settings.live_transcript) {
      for (const auto& model : catalogue) {
        if (file_ready(dir, model)) {
          mark_ready(*app, model);
          continue;
        }
        log::get("local_asr")->info("downloading the {} speech model ({} MB)", model.name, model.size / 1'000'000);
        app->models.with([&](app::ModelStatus& m) { m.downloading = std::pair<std::uint64_t, std::uint64_t>{0, model.size}; });
        std::optional<std::string> token;
        if (token_may_go(url::portal_origin(settings.app_origin), context.source.base))
          token = app::stored_token(app->token);
        DownloadContext download_context{context.net, context.source.base, [&app, size = model.size](std::uint64_t received) {
          app->models.with([&](app::ModelStatus& m) { m.downloading = std::pair<std::uint64_t, std::uint64_t>{received, size}; });
        }};
        auto fetched = download(model, dir, std::move(token), download_context);
        auto result = co_await std::move(fetched);
        if (result) {
          log::get("local_asr")->info("the {} speech model is ready", model.name);
          app->models.with([](app::ModelStatus& m) {
            m.downloading.reset();
            m.error.reset();
          });
          mark_ready(*app, model);
        } else {
          log::get("local_asr")->warn("{}", result.error());
          app->models.with([&](app::ModelStatus& m) {
            m.downloading.reset();
            m.error = result.error();
          });
          break;
        }
      }
    }
    bool all_ready = !catalogue.empty();
    for (const auto& model : catalogue) all_ready = all_ready && file_ready(dir, model);
    if (all_ready) remove_earlier_files(dir);
    co_await runtime::sleep_for(*context.net.clock, pass_interval);
  }
}

}  // namespace tessaril::local_asr::models

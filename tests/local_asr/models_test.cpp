// The speech models: downloads against the fake website and the task's
// passes on a manual clock.
#include "local_asr/models.h"

#include "app/app_state.h"
#include "build_config.h"
#include "fake_service/fake_service.h"
#include "fake_service/website_models.h"
#include "runtime/result.h"
#include "runtime/runtime.h"
#include "support/app_state_fixture.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/stepping_clock.h"
#include "support/temp_dir.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include <pthread.h>

namespace tessaril::local_asr::models {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string md5_of(std::string_view bytes) { return fake::md5_hex(bytes); }
std::string bytes_of_size(std::size_t size, unsigned seed) { return fake::random_bytes(size, seed * 2654435761u + 1); }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A model served by the fake website at /models/{md5}/{file}.
struct Served {
  SpeechModel model;
  std::string body;
  std::string path() const { return "/models/" + model.md5 + "/" + model.file; }
};

Served served(std::string name, std::string file, std::size_t size, unsigned seed) {
  Served s;
  s.body = bytes_of_size(size, seed);
  s.model = SpeechModel{std::move(name), std::move(file), md5_of(s.body), size};
  return s;
}

using test::eventually;

class ModelDownload : public ::testing::Test {
 protected:
  using Outcome = runtime::Result<fs::path>;

  Outcome fetch(const SpeechModel& model, std::optional<std::string> token = std::nullopt) {
    DownloadContext context{net, service.origin() + "/models", [this, model](std::uint64_t received) {
      std::lock_guard lock(mutex);
      reports.push_back(received);
      // What another reader of the folder sees meanwhile.
      final_seen.push_back(fs::exists(dir / model.file));
    }};
    return test::run_task(runtime.executor(), download(model, dir.path(), std::move(token), context));
  }

  runtime::Runtime runtime{2, 4};
  test::SteppingClock clock;
  net::NetContext net{runtime.blocking(), &clock};
  fake::FakeService service;
  test::TempDir dir{"models"};
  std::mutex mutex;
  std::vector<std::uint64_t> reports;
  std::vector<bool> final_seen;  // at each report
};

TEST_F(ModelDownload, AWholeFileArrivesUnderItsFinalNameWithProgressEveryMillionBytes) {
  const auto light = served("tessaril-2-light", "ggml-base-tessaril-2-q8_0.bin", 81'768'602, 1);
  service.on("GET", light.path(), fake::Answer::bytes(200, light.body));

  auto got = fetch(light.model);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, dir / light.model.file);
  EXPECT_EQ(fs::file_size(*got), light.model.size);
  EXPECT_EQ(md5_of(read_file(*got)), light.model.md5);
  EXPECT_FALSE(fs::exists(dir / (light.model.file + ".part")));
  // The file gets its name only by the rename, before the last report.
  ASSERT_EQ(final_seen.size(), reports.size());
  EXPECT_TRUE(final_seen.back());
  EXPECT_EQ(std::count(final_seen.begin(), final_seen.end(), true), 1);

  ASSERT_GE(reports.size(), 2u);
  // The body's reports, then one more after the rename with the whole size.
  const std::vector<std::uint64_t> during(reports.begin(), reports.end() - 1);
  EXPECT_LE(during.size(), 81u);
  std::uint64_t last = 0;
  for (auto r : during) {
    EXPECT_GE(r - last, progress_step_bytes);
    last = r;
  }
  EXPECT_EQ(reports.back(), light.model.size);

  // A model already there is not fetched again.
  service.clear_requests();
  auto again = fetch(light.model);
  ASSERT_TRUE(again);
  EXPECT_TRUE(service.requests().empty());
}

// Flushing a model of up to 264 MB to the disk takes its time: it runs where
// the body was written, like the report after the rename that follows it,
// and never on a runtime worker.
TEST_F(ModelDownload, TheFlushRenameAndLastReportRunOffTheRuntimeWorkers) {
  const auto light = served("tessaril-2-light", "ggml-base-tessaril-2-q8_0.bin", 2'500'000, 3);
  service.on("GET", light.path(), fake::Answer::bytes(200, light.body));
  std::vector<std::string> threads;  // the name of the thread of each report
  DownloadContext context{net, service.origin() + "/models", [&](std::uint64_t) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard lock(mutex);
    threads.emplace_back(name);
  }};
  auto got = test::run_task(runtime.executor(), download(light.model, dir.path(), std::nullopt, context));
  ASSERT_TRUE(got) << got.error();
  ASSERT_GE(threads.size(), 2u) << "in the body, and once after the rename";
  for (const auto& name : threads) EXPECT_NE(name, "tessaril-worker");
}

TEST_F(ModelDownload, TheTokenGoesOnlyWhenGivenAndOnlyInTheAuthorizationHeader) {
  const auto small = served("tessaril-6", "small.bin", 10'000, 2);
  service.on("GET", small.path(), fake::Answer::bytes(200, small.body));
  ASSERT_TRUE(fetch(small.model));
  ASSERT_TRUE(fs::remove(dir / small.model.file));
  ASSERT_TRUE(fetch(small.model, "secret-token"));

  const auto requests = service.requests_to("GET", small.path());
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].header("Authorization"));
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer secret-token");
  EXPECT_TRUE(requests[1].query.empty());
}

TEST_F(ModelDownload, RefusalsGiveTheirTextsAndLeaveNoFile) {
  const auto model = served("tessaril-6", "small.bin", 10'000, 3).model;
  const std::pair<unsigned, std::string> cases[] = {
      {401, "the speech model is for signed-in customers: sign in to Tessaril and it will download"},
      {403, "the speech model is for signed-in customers: sign in to Tessaril and it will download"},
      {404, "the speech model could not be downloaded (HTTP 404)"},
      {500, "the speech model could not be downloaded (HTTP 500)"},
  };
  for (const auto& [status, text] : cases) {
    service.clear_rules();
    service.on("GET", "/models/*", fake::Answer::bytes(status, std::string(50'000, 'x')));
    auto got = fetch(model, "tok");
    ASSERT_FALSE(got) << status;
    EXPECT_EQ(got.error(), text);
    EXPECT_FALSE(fs::exists(dir / "small.bin"));
    EXPECT_FALSE(fs::exists(dir / "small.bin.part"));
  }
}

TEST_F(ModelDownload, ADamagedOrOverlongBodyIsRemovedAndNamedWithItsCountAndDigest) {
  // Exactly the size, another digest.
  auto model = served("tessaril-6", "small.bin", 2'500'000, 4).model;
  const std::string other = bytes_of_size(model.size, 5);
  service.on("GET", "/models/*", fake::Answer::bytes(200, other));
  auto damaged = fetch(model);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error(), "the speech model arrived damaged (2500000 bytes, MD5 " + md5_of(other) +
                                 "); it will be fetched again");
  EXPECT_FALSE(fs::exists(dir / "small.bin.part"));
  EXPECT_FALSE(fs::exists(dir / "small.bin"));

  // Longer than the size: reading stops at the first piece past it.
  service.clear_rules();
  const std::string longer = bytes_of_size(model.size + 20'000'000, 6);
  service.on("GET", "/models/*", fake::Answer::bytes(200, longer));
  auto overlong = fetch(model);
  ASSERT_FALSE(overlong);
  const std::string prefix = "the speech model arrived damaged (";
  ASSERT_EQ(overlong.error().rfind(prefix, 0), 0u) << overlong.error();
  const auto count = std::stoull(overlong.error().substr(prefix.size()));
  EXPECT_GT(count, model.size);
  EXPECT_LT(count, model.size + 1'000'000);  // one piece past it, not the whole body
  EXPECT_NE(overlong.error().find("MD5 " + md5_of(std::string_view(longer).substr(0, count))), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "small.bin.part"));
}

TEST_F(ModelDownload, ABodyThatBreaksOffSaysSoAndKeepsNoModel) {
  const auto small = served("tessaril-6", "small.bin", 3'000'000, 12);
  fake::Answer cut = fake::Answer::bytes(200, small.body);
  cut.break_off_after = 1'200'000;
  service.on("GET", small.path(), cut);
  auto got = fetch(small.model);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().rfind("the speech model download broke off: ", 0), 0u) << got.error();
  EXPECT_FALSE(fs::exists(dir / "small.bin"));
}

TEST_F(ModelDownload, AStalePartialFileIsEmptiedAndNeverTakenForAModel) {
  const auto small = served("tessaril-6", "small.bin", 1'500'000, 7);
  write_file(dir / "small.bin.part", bytes_of_size(small.model.size, 8));  // right length, wrong bytes
  service.on("GET", small.path(), fake::Answer::bytes(200, small.body));
  EXPECT_FALSE(file_ready(dir.path(), small.model));
  auto got = fetch(small.model);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(read_file(*got), small.body);
}

TEST_F(ModelDownload, NoAnswerAndNoFolderGiveTheirTexts) {
  const auto model = served("tessaril-6", "small.bin", 1'000, 9).model;
  fake::FakeService closed(fake::Options{.listening = false});
  DownloadContext unreachable{net, closed.origin() + "/models", {}};
  auto refused = test::run_task(runtime.executor(), download(model, dir.path(), std::nullopt, unreachable));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("the speech model could not be downloaded: ", 0), 0u) << refused.error();

  write_file(dir / "plain-file", "x");
  DownloadContext context{net, service.origin() + "/models", {}};
  auto no_folder = test::run_task(runtime.executor(), download(model, dir / "plain-file" / "models", std::nullopt, context));
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().rfind("the models folder could not be made: ", 0), 0u) << no_folder.error();
}

TEST(ModelToken, GoesOnlyToTheBuiltInWebsiteFromTheBuiltInPortal) {
  const std::string base = builtin_source().base;
  EXPECT_EQ(base, std::string(build::website_origin) + "/models");
  EXPECT_TRUE(token_may_go(build::portal_origin, base));
  EXPECT_FALSE(token_may_go("https://portal.other.example", base));
  EXPECT_FALSE(token_may_go("http://127.0.0.1:8080", base));
  EXPECT_FALSE(token_may_go(build::portal_origin, "http://127.0.0.1:8080/models"));
  EXPECT_FALSE(token_may_go(build::portal_origin, "https://mirror.example/models"));
}

TEST(ModelSourceFile, ReadsAStandInWebsiteAndRefusesFileNamesOutsideTheFolder) {
  const std::string digest(32, 'a');
  auto source = read_source(R"({"base":"http://127.0.0.1:9/models/","models":[{"name":"tessaril-2-light",
      "file":"light.bin","md5":")" + digest + R"(","size":12}]})");
  ASSERT_TRUE(source) << source.error();
  EXPECT_EQ(source->base, "http://127.0.0.1:9/models");
  ASSERT_EQ(source->catalogue.size(), 1u);
  EXPECT_EQ(source->catalogue[0].file, "light.bin");
  EXPECT_EQ(source->catalogue[0].size, 12u);

  for (const std::string file : {"../light.bin", "a/b.bin", "..", ""}) {
    EXPECT_FALSE(read_source(R"({"base":"http://127.0.0.1:9/models","models":[{"name":"x","file":")" + file +
                             R"(","md5":")" + digest + R"(","size":1}]})"))
        << file;
  }
  EXPECT_FALSE(read_source(R"({"base":"http://127.0.0.1:9/models","models":[{"name":"x","file":"a.bin","md5":"ABC","size":1}]})"));
  EXPECT_FALSE(read_source(R"({"base":"nowhere","models":[]})"));
  EXPECT_FALSE(read_source("not json"));
}

TEST(ModelCatalogue, TwoRowsLightFirst) {
  const auto& rows = builtin_catalogue();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "tessaril-2-light");
  EXPECT_EQ(rows[0].file, "ggml-base-tessaril-2-q8_0.bin");
  EXPECT_EQ(rows[0].size, 81'768'602u);
  EXPECT_EQ(rows[1].name, "tessaril-6");
  EXPECT_EQ(rows[1].md5, "7b60c64daecf2a43cbbf14cba9d081db");
  EXPECT_EQ(rows[1].size, 264'464'624u);
}

// What a session start finds on disk: the light model decides, the accurate
// one only joins it; a file of another length is not ready.
TEST(ModelReadyPaths, TheLightModelDecidesAndTheAccurateOneJoinsIt) {
  const std::vector<SpeechModel> catalogue{{"tessaril-2-light", "light.bin", std::string(32, 'a'), 4},
                                           {"tessaril-6", "accurate.bin", std::string(32, 'b'), 6}};
  struct Case {
    std::optional<std::size_t> light, accurate;  // the bytes on disk (none: no file)
    bool ready, with_accurate;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, false}, {4, std::nullopt, true, false}, {4, 6, true, true},
      {std::nullopt, 6, false, false},            {3, 6, false, false},           {4, 5, true, false},
  };
  for (const auto& c : cases) {
    test::TempDir dir("ready");
    auto write = [&](const std::string& file, std::optional<std::size_t> bytes) {
      if (bytes) std::ofstream(dir / file, std::ios::binary) << std::string(*bytes, 'x');
    };
    write("light.bin", c.light);
    write("accurate.bin", c.accurate);
    const auto paths = ready_paths(dir.path(), catalogue);
    SCOPED_TRACE(::testing::Message() << c.light.value_or(0) << " " << c.accurate.value_or(0));
    ASSERT_EQ(paths.has_value(), c.ready);
    if (!paths) continue;
    EXPECT_EQ(paths->fast, dir / "light.bin");
    EXPECT_EQ(paths->accurate, c.with_accurate ? std::optional(dir / "accurate.bin") : std::nullopt);
  }
}

// The task on a manual clock, with two small models on the fake website.
class ModelTask : public ::testing::Test {
 protected:
  ~ModelTask() override { runtime.stop(); }

  void start(FeatureProbe probe = [](std::string_view) { return true; }) {
    cpu = std::make_unique<CpuCheck>(std::move(probe));
    TaskContext context{net, ModelSource{{light.model, accurate.model}, service.origin() + "/models"}, cpu.get()};
    boost::asio::co_spawn(runtime.executor(), model_task(models_dir(), fixture.state, context),
                          [this](std::exception_ptr) { ended = true; });
  }
  fs::path models_dir() const { return fixture.state->models_dir; }
  // The task has finished its pass and waits for the next.
  bool waiting() {
    return eventually([&] { return clock.pending_waits() == 1; });
  }
  app::ModelStatus status() const { return fixture.state->models.copy(); }
  std::vector<std::string> paths_asked() const {
    std::vector<std::string> out;
    for (const auto& r : service.requests()) out.push_back(r.path);
    return out;
  }
  void set_live_transcript(bool on) {
    fixture.state->settings.change([&](app::Settings& s) { s.live_transcript = on; });
  }
  void put_earlier_files() {
    fs::create_directories(models_dir());
    for (const char* name : earlier_files) {
      write_file(models_dir() / name, "old");
      write_file(models_dir() / (std::string(name) + ".part"), "old");
    }
  }
  std::size_t earlier_files_left() const {
    std::size_t n = 0;
    for (const char* name : earlier_files)
      n += fs::exists(models_dir() / name) + fs::exists(models_dir() / (std::string(name) + ".part"));
    return n;
  }

  runtime::Runtime runtime{2, 4};
  runtime::ManualClock clock;
  net::NetContext net{runtime.blocking(), &clock};
  fake::FakeService service;
  test::AppStateFixture fixture{runtime.executor(), std::string("tok"), "model-task"};
  Served light = served("tessaril-2-light", "light.bin", 1'200'000, 10);
  Served accurate = served("tessaril-6", "accurate.bin", 2'100'000, 11);
  std::unique_ptr<CpuCheck> cpu;
  std::atomic<bool> ended{false};
  test::LogCapture logs;
};

TEST_F(ModelTask, FetchesTheLightModelFirstAndTheAccurateOneOnlyAfterItEverySixtySeconds) {
  service.on("GET", light.path(), fake::Answer::bytes(404, ""));
  service.on("GET", accurate.path(), fake::Answer::bytes(200, accurate.body));
  put_earlier_files();
  start();

  ASSERT_TRUE(waiting());
  EXPECT_EQ(paths_asked(), std::vector<std::string>{light.path()});  // the accurate model waits for the light one
  auto s = status();
  EXPECT_FALSE(s.fast_ready);
  EXPECT_FALSE(s.accurate_ready);
  EXPECT_FALSE(s.downloading);
  EXPECT_EQ(s.error, "the speech model could not be downloaded (HTTP 404)");
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::local_asr", "warning", "the speech model could not be downloaded (HTTP 404)"));
  EXPECT_EQ(earlier_files_left(), 4u);
  // The built-in website is not this one: no token goes with the request.
  EXPECT_FALSE(service.requests()[0].header("Authorization"));

  service.on("GET", light.path(), fake::Answer::bytes(200, light.body));
  clock.advance(59s);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(service.requests().size(), 1u);
  clock.advance(1s);
  ASSERT_TRUE(eventually([&] { return service.requests().size() == 3; }));
  ASSERT_TRUE(waiting());
  EXPECT_EQ(paths_asked(), (std::vector<std::string>{light.path(), light.path(), accurate.path()}));
  s = status();
  EXPECT_TRUE(s.fast_ready);
  EXPECT_TRUE(s.accurate_ready);
  EXPECT_FALSE(s.downloading);
  EXPECT_FALSE(s.error);
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::local_asr", "info", "downloading the tessaril-2-light speech model (1 MB)"));
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::local_asr", "info", "the tessaril-6 speech model is ready"));
  // Both current models are there: the earlier pair goes.
  EXPECT_EQ(earlier_files_left(), 0u);
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::local_asr", "info", "removed the earlier speech model ggml-base-q5_1.bin.part"));

  // Later passes find both ready and ask nothing.
  clock.advance(60s);
  ASSERT_TRUE(waiting());
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(service.requests().size(), 3u);
  EXPECT_FALSE(ended);
}

TEST_F(ModelTask, ModelsOnDiskAreMarkedReadyWithoutARequestAndAShortOneIsFetchedAgain) {
  fs::create_directories(models_dir());
  write_file(models_dir() / light.model.file, light.body.substr(0, light.body.size() - 1));  // one byte short
  write_file(models_dir() / accurate.model.file, accurate.body);
  service.on("GET", light.path(), fake::Answer::bytes(200, light.body));
  start();
  ASSERT_TRUE(waiting());
  EXPECT_EQ(paths_asked(), std::vector<std::string>{light.path()});
  EXPECT_TRUE(status().fast_ready);
  EXPECT_TRUE(status().accurate_ready);
}

TEST_F(ModelTask, WithTheLiveTranscriptOffNothingIsFetchedButTheEarlierPairStillGoes) {
  set_live_transcript(false);
  fs::create_directories(models_dir());
  write_file(models_dir() / light.model.file, light.body);
  put_earlier_files();
  start();
  ASSERT_TRUE(waiting());
  // Only the light model is there: the earlier pair stays.
  EXPECT_EQ(earlier_files_left(), 4u);
  write_file(models_dir() / accurate.model.file, accurate.body);
  clock.advance(60s);
  ASSERT_TRUE(eventually([&] { return earlier_files_left() == 0; }));
  EXPECT_TRUE(service.requests().empty());
  // A pass with the setting off does not look at the files for the flags.
  EXPECT_FALSE(status().fast_ready);
  EXPECT_FALSE(status().accurate_ready);
}

TEST_F(ModelTask, AProcessorWithoutOneExtensionMarksTheModelsUnsupportedAndEndsTheTask) {
  std::vector<std::string> asked;
  start([&](std::string_view feature) {
    asked.emplace_back(feature);
    return feature != "f16c";
  });
  ASSERT_TRUE(eventually([&] { return ended.load(); }));
  EXPECT_EQ(asked, (std::vector<std::string>{"avx", "avx2", "fma", "f16c"}));
  EXPECT_TRUE(status().unsupported);
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(clock.pending_waits(), 0u);
  EXPECT_TRUE(logs.contains("tessaril_desktop_lib::local_asr", "warning",
                            "this computer's processor lacks one of [\"avx\", \"avx2\", \"fma\", \"f16c\", \"bmi2\"]: "
                            "the live transcript comes from the server"));
  // Asked again (a session start): the same answer, no second check or warning.
  EXPECT_FALSE(cpu->supported());
  EXPECT_EQ(asked.size(), 4u);
}

TEST(CpuCheck, ChecksBmi2TooAndAnswersOnceForEveryCaller) {
  std::atomic<int> probes{0};
  CpuCheck check([&](std::string_view feature) {
    ++probes;
    return feature != "bmi2";
  });
  std::vector<std::thread> askers;
  std::atomic<int> yes{0};
  for (int i = 0; i < 4; ++i) askers.emplace_back([&] { yes += check.supported(); });
  for (auto& t : askers) t.join();
  EXPECT_EQ(yes, 0);
  EXPECT_EQ(probes, 5);
  EXPECT_TRUE(CpuCheck([](std::string_view) { return true; }).supported());
}

}  // namespace
}  // namespace tessaril::local_asr::models

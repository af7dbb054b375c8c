// The capture page's commands against a loopback stand-in of the service:
// what capture_get hands the page, each way capture_save fails (and that
// nothing is posted then), the multipart bytes of a save that works, the
// note and mark rules, and capture_close.
#include "bridge/capture_commands.h"

#include "app/settings.h"
#include "companion/capture/capture_window.h"
#include "companion/capture/moment_form.h"
#include "fake_service/fake_service.h"
#include "service/net/net_context.h"
#include "support/bridge_fixture.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "url/portal_origin.h"

#include <gtest/gtest.h>
#include <png.h>

#include <boost/asio/thread_pool.hpp>

namespace tessaril::test {
namespace {

using namespace std::chrono_literals;
using fake::Answer;

constexpr const char* gone = "This screen moment is gone. Capture the screen again.";
constexpr const char* not_saved = "The screen moment could not be saved. Try again.";
constexpr const char* signed_out = "You're signed out of Tessaril. Open Tessaril, sign in, then try again.";

std::shared_ptr<const platform::ScreenPicture> picture(std::uint32_t w, std::uint32_t h) {
  auto p = std::make_shared<platform::ScreenPicture>();
  p->width = w;
  p->height = h;
  p->pixels.resize(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < p->pixels.size(); ++i) p->pixels[i] = static_cast<std::uint8_t>(i * 7 / 5);
  return p;
}

std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {0, 0};
  png_image_free(&image);
  return {image.width, image.height};
}

// Grabs a grey screen of whatever size it is asked for; no window is active
// and the pointer is at the top-left.
class OneScreenGrabber final : public platform::ScreenGrabber {
 public:
  runtime::Result<platform::ScreenPicture> grab(std::int32_t, std::int32_t, std::uint32_t width, std::uint32_t height,
                                                bool) override {
    return platform::ScreenPicture{std::vector<std::uint8_t>(std::size_t{width} * height * 4, 90), width, height};
  }
  std::optional<platform::PhysicalRect> foreground_window() override { return std::nullopt; }
  std::optional<platform::PhysicalPoint> pointer() override { return platform::PhysicalPoint{0, 0}; }
};

class CaptureCommands : public ::testing::Test {
 protected:
  CaptureCommands() {
    service.on("*", "*", [this](const fake::Request&) { return answer; });
    f.net = &net;
    f.manage(app::TokenSlot(std::string("tok-1")));
    f.app->state->settings.change([this](app::Settings& s) { s.app_origin = service.origin(); });
    f.start_bridge();
  }

  void put(app::PendingCapture c) { f.process.capture.slot.put(std::move(c)); }
  app::PendingCapture pending(std::uint64_t id = 1) {
    return {"sess-42", service.origin(), "data:image/png;base64,AAAA", std::string("Planning"), picture(200, 100), id,
            1'700'000'000'123};
  }
  // The page's call from the capture window, answered once its task has ended.
  PageAnswer call(const std::string& command, const std::string& payload = "{}") {
    auto [reply, slot] = captured_reply();
    f.shell.shell.page_call(page_call(command, payload, "capture", "capture", "tessaril-app://app"), std::move(reply));
    EXPECT_TRUE(eventually([&] {
      f.shell.settle();
      return slot->has_value();
    }, 15s)) << command;
    return slot->value_or(PageAnswer{false, "(no answer)"});
  }
  std::size_t posts() const { return service.requests().size(); }

  boost::asio::thread_pool pool{2};
  BridgeFixture f;
  net::NetContext net{pool.get_executor(), &f.shell.io.clock};
  fake::FakeService service;
  Answer answer = Answer::json(201, R"({"id":"m-1"})");
};

TEST_F(CaptureCommands, GetAnswersTheViewAndChangesNothingThenNull) {
  EXPECT_EQ(call("capture_get").text, "null");
  put(pending());
  const auto first = call("capture_get");
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.text,
            R"({"preview":"data:image/png;base64,AAAA","title":"Planning","captured_at_ms":1700000000123,"width":200,"height":100})");
  EXPECT_EQ(call("capture_get").text, first.text);
  auto untitled = pending(2);
  untitled.title.reset();
  put(untitled);
  EXPECT_NE(call("capture_get").text.find(R"("title":null)"), std::string::npos);
}

TEST_F(CaptureCommands, SaveFailuresLeaveTheMomentAndTheWindowAndPostNothingBeforeTheUpload) {
  struct Row {
    const char* what;
    std::function<void(app::PendingCapture&)> change;  // of the pending capture (none: nothing pending)
    std::function<void()> before;                       // of the state or the service
    std::string payload;
    std::string text;
    bool posted;
    const char* log;
  };
  const std::vector<Row> rows = {
      {"nothing pending", nullptr, [] {}, "{}", gone, false, nullptr},
      {"not a meeting id", [](auto& c) { c.session_id = "../users"; }, [] {}, "{}", not_saved, false,
       "screen moment for something that is not a meeting id; not sent"},
      {"an empty session id", [](auto& c) { c.session_id = ""; }, [] {}, "{}", not_saved, false, nullptr},
      {"a session id of 65 bytes", [](auto& c) { c.session_id = std::string(65, 'a'); }, [] {}, "{}", not_saved, false, nullptr},
      {"signed out", [](auto&) {}, [this] { (void)f.app->state->token.replace(std::nullopt); }, "{}", signed_out, false, nullptr},
      {"captured under another portal origin", [](auto& c) { c.origin = "https://old.tessaril.example"; }, [] {}, "{}",
       signed_out, false, nullptr},
      {"nothing captured", [](auto& c) { c.picture = std::make_shared<platform::ScreenPicture>(); }, [] {}, "{}",
       "Nothing was captured. Capture the screen again.", false, "screen moment not made: Nothing was captured"},
      {"the service says signed out", [](auto&) {}, [this] { answer = Answer::json(401, "{}"); }, "{}", signed_out, true,
       "screen moment not saved to session sess-42: You're signed out"},
      {"the service refuses", [](auto&) {}, [this] { answer = Answer::json(422, R"({"detail":"The meeting has ended."})"); },
       "{}", "The meeting has ended.", true, nullptr},
      {"no answer", [](auto&) {}, [this] { answer = Answer::close(); }, "{}", "Tessaril could not be reached", true, nullptr},
      {"a sel of the wrong form", [](auto&) {}, [] {}, R"({"sel":"all"})", "invalid args `sel` for command `capture_save`",
       false, nullptr},
      {"a note that is not text", [](auto&) {}, [] {}, R"({"note":5})", "invalid args `note`", false, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    f.process.capture.slot.clear();
    (void)f.app->state->token.replace(std::string("tok-1"));
    answer = Answer::json(201, "{}");
    service.clear_requests();
    std::optional<app::PendingCapture> kept;
    if (row.change) {
      auto c = pending();
      row.change(c);
      kept = c;
      put(c);
    }
    row.before();
    LogCapture logs;
    const auto got = call("capture_save", row.payload);
    EXPECT_FALSE(got.ok);
    EXPECT_TRUE(got.text.starts_with(row.text)) << got.text;
    EXPECT_EQ(posts() > 0, row.posted);
    if (row.log) {
      EXPECT_TRUE(logs.any_contains(row.log)) << row.log;
    }
    // The moment stays for another try.
    auto now = f.process.capture.slot.copy();
    EXPECT_EQ(now.has_value(), kept.has_value());
    if (now && kept) {
      EXPECT_EQ(now->id, kept->id);
    }
  }
}

TEST_F(CaptureCommands, ASaveSendsOneMultipartPostOfThePartNoteAndMarkThenClosesTheWindow) {
  f.shell.shell.run_on_main([this] {
    ASSERT_TRUE(f.shell.shell.create_window(labelled("capture")));
  });
  put(pending(7));
  const auto got = call("capture_save",
                        R"({"sel":{"left":0.25,"top":0.5,"width":0.5,"height":0.5},"note":"  Ship \"it\"\non Friday, café  ","mark":" TASK "})");
  ASSERT_TRUE(got.ok) << got.text;
  EXPECT_EQ(got.text, "null");
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v1/meeting-sessions/sess-42/screen-moments");
  EXPECT_EQ(r.header("Authorization").value_or(""), "Bearer tok-1");
  const std::string type = r.header("Content-Type").value_or("");
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  const std::string boundary = type.substr(prefix.size());
  EXPECT_EQ(boundary.size(), 31u);
  EXPECT_TRUE(boundary.starts_with("TessarilMoment"));
  // The file part holds a PNG of 100 × 50: the chosen half of the width, lower half of the height.
  const std::string head = "Content-Type: image/png\r\n\r\n";
  const auto at = r.body.find(head);
  ASSERT_NE(at, std::string::npos);
  const std::string tail = "\r\n--" + boundary + "--\r\n";
  ASSERT_TRUE(r.body.ends_with(tail));
  const std::string png = r.body.substr(at + head.size(), r.body.size() - at - head.size() - tail.size());
  EXPECT_EQ(png_size(png), std::make_pair(100u, 50u));
  const std::vector<capture::FormField> fields = {
      {"captured_at_ms", "1700000000123"}, {"mark_type", "task"}, {"note", "Ship \"it\"\non Friday, café"}};
  EXPECT_EQ(r.body, capture::multipart_body(boundary, fields, png));
  EXPECT_TRUE(eventually([&] {
    f.shell.settle();
    return !f.shell.shell.run_on_main([this] { return f.shell.shell.has_window("capture"); });
  }));
  EXPECT_FALSE(f.process.capture.slot.copy());
}

TEST_F(CaptureCommands, NoSelNoNoteAndAStrangeMarkSendTheWholePictureInTwoParts) {
  put(pending());
  for (const char* payload : {R"({})", R"({"sel":null,"note":"   ","mark":"urgent"})", R"({"sel":[0,0,1,1]})",
                              R"({"sel":{"left":0.5,"top":0.5,"width":0.01,"height":0.9}})"}) {
    SCOPED_TRACE(payload);
    service.clear_requests();
    put(pending());
    ASSERT_TRUE(call("capture_save", payload).ok);
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& body = requests[0].body;
    EXPECT_EQ(body.find("name=\"note\""), std::string::npos);
    EXPECT_EQ(body.find("name=\"mark_type\""), std::string::npos);
    EXPECT_NE(body.find("name=\"captured_at_ms\"\r\n\r\n1700000000123\r\n"), std::string::npos);
    const auto at = body.find("Content-Type: image/png\r\n\r\n") + 27;
    EXPECT_EQ(png_size(body.substr(at)), std::make_pair(200u, 100u));  // a part 2 px wide keeps the whole
  }
}

// A sign-in renewed while the window was open (the same portal, a new token)
// carries the moment; a portal changed since, or no sign-in, never does. Each
// moment is taken by the capture task and shown in its window under the first
// token, as a user takes it, and saved from that window under the row's.
TEST_F(CaptureCommands, TheMomentGoesWithTheSignInOfTheSaveToThePortalItWasCapturedUnder) {
  struct Row {
    const char* what;
    std::optional<std::string> token_at_save;
    std::string captured_under;         // empty: the portal of the settings, as the recorder reads it
    std::optional<std::string> bearer;  // none: refused, nothing posted
  };
  const Row rows[] = {
      {"the sign-in it was captured with", "tok-1", "", "Bearer tok-1"},
      {"captured with one token, saved with another of the same origin", "tok-2", "", "Bearer tok-2"},
      {"another origin", "tok-1", "https://old.tessaril.example", std::nullopt},
      {"another origin and another token", "tok-2", "https://old.tessaril.example", std::nullopt},
      {"no sign-in", std::nullopt, "", std::nullopt},
  };
  OneScreenGrabber grabber;
  f.shell.shell.set_monitors({{{0, 0, 320, 200}, {0, 0, 320, 180}, 1, true}});
  const auto portal = url::portal_origin(app::settings::snapshot(f.app->state->settings).app_origin);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    (void)call("capture_close");  // the window of the row before, if its save failed
    EXPECT_TRUE(eventually([&] {
      f.shell.settle();
      return !f.shell.shell.has_window(capture::window_label);
    }));
    service.clear_requests();
    (void)f.app->state->token.replace(std::string("tok-1"));
    capture::open_capture_window({f.shell.app, f.process.capture, grabber},
                                 {"sess-42", row.captured_under.empty() ? portal : row.captured_under, "Planning"});
    EXPECT_TRUE(eventually([&] {
      f.shell.settle();
      return f.shell.shell.has_window(capture::window_label) && f.process.capture.slot.copy();
    }, 15s)) << "the capture window did not open with the moment";
    const auto captured = f.process.capture.slot.copy();
    (void)f.app->state->token.replace(row.token_at_save);
    const auto got = call("capture_save");
    const auto requests = service.requests();
    if (row.bearer) {
      EXPECT_TRUE(got.ok) << got.text;
      EXPECT_EQ(requests.size(), 1u);
      if (!requests.empty()) {
        EXPECT_EQ(requests[0].path, "/v1/meeting-sessions/sess-42/screen-moments");
        EXPECT_EQ(requests[0].header("Authorization").value_or(""), *row.bearer);
      }
      EXPECT_FALSE(f.process.capture.slot.copy());
    } else {
      EXPECT_FALSE(got.ok);
      EXPECT_EQ(got.text, signed_out);
      EXPECT_TRUE(requests.empty());
      const auto kept = f.process.capture.slot.copy();  // kept for a try after signing in again
      EXPECT_TRUE(kept && captured && kept->id == captured->id);
    }
  }
}

TEST_F(CaptureCommands, ASaveAfterANewerCaptureLeavesTheNewerOne) {
  put(pending(3));
  service.on("*", "*", [this](const fake::Request&) {
    put(pending(4));  // taken while the moment was on its way
    return Answer::json(201, "{}");
  });
  ASSERT_TRUE(call("capture_save").ok);
  f.shell.settle();
  auto now = f.process.capture.slot.copy();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->id, 4u);
}

TEST_F(CaptureCommands, CloseEmptiesTheSlotAndClosesTheWindowAndAnswersNullEveryTime) {
  f.shell.shell.run_on_main([this] { ASSERT_TRUE(f.shell.shell.create_window(labelled("capture"))); });
  put(pending());
  EXPECT_EQ(call("capture_close").text, "null");
  f.shell.settle();
  EXPECT_FALSE(f.process.capture.slot.copy());
  EXPECT_FALSE(f.shell.shell.run_on_main([this] { return f.shell.shell.has_window("capture"); }));
  EXPECT_EQ(call("capture_close").text, "null");
}

TEST(CleanNote, TrimsCutsAt280CharactersAndTrimsTheCut) {
  struct Row {
    std::string note;
    std::optional<std::string> sent;
  };
  const std::string e_acute = "\xC3\xA9";
  std::string long_accents;
  for (int i = 0; i < 300; ++i) long_accents += e_acute;
  const Row rows[] = {
      {"", std::nullopt},
      {" \t\n\u00a0\u3000", std::nullopt},
      {"  hello  ", "hello"},
      {std::string(300, 'a'), std::string(280, 'a')},
      {std::string(279, 'a') + "  bcd", std::string(279, 'a')},  // the cut leaves a space at the end
      {long_accents, long_accents.substr(0, 560)},                // characters, never bytes
      {"line\r\nbreak", "line\r\nbreak"},
  };
  for (const auto& r : rows) EXPECT_EQ(bridge::clean_note(r.note), r.sent) << r.note;
}

TEST(ParseMark, TheFourWordsTrimmedAndLowerCasedOnly) {
  const std::pair<const char*, std::optional<std::string>> rows[] = {
      {"decision", "decision"}, {" TASK ", "task"},    {"Question", "question"}, {"important\n", "important"},
      {"urgent", std::nullopt}, {"", std::nullopt},    {"tasks", std::nullopt},  {"t ask", std::nullopt},
  };
  for (const auto& [mark, word] : rows) EXPECT_EQ(bridge::parse_mark(mark), word) << mark;
}

}  // namespace
}  // namespace tessaril::test

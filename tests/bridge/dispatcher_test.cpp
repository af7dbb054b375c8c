#include "bridge/dispatcher.h"

#include "runtime/reply.h"
#include "support/io_fixture.h"
#include "support/page_calls.h"

#include <gtest/gtest.h>

using namespace tessaril;
using bridge::Args;
using bridge::CommandResult;
using bridge::Dispatcher;
using json::Json;
using test::page_call;

namespace {

// Bodies that read their arguments as the real commands of these names do,
// and answer what they read.
void add_readers(Dispatcher& d) {
  d.add_task("set_paused", [](platform::PageCall call) -> boost::asio::awaitable<CommandResult> {
    Args args("set_paused", call);
    auto paused = args.boolean("paused");
    if (!paused) co_return tl::unexpected(paused.error());
    co_return Json{{"paused", *paused}};
  });
  d.add_task("start_recording", [](platform::PageCall call) -> boost::asio::awaitable<CommandResult> {
    Args args("start_recording", call);
    auto title = args.optional_text("title");
    if (!title) co_return tl::unexpected(title.error());
    co_return *title ? Json(**title) : Json("no title");
  });
  d.add_in_place("retry_portal", [](const platform::PageCall& call) -> CommandResult {
    auto by_hand = Args("retry_portal", call).boolean("byHand");
    if (!by_hand) return tl::unexpected(by_hand.error());
    return Json(nullptr);
  });
  d.add_task("set_settings", [](platform::PageCall call) -> boost::asio::awaitable<CommandResult> {
    auto settings = Args("set_settings", call).required("settings");
    if (!settings) co_return tl::unexpected(settings.error());
    co_return **settings;
  });
  d.add_task("end_notetaker", [](platform::PageCall call) -> boost::asio::awaitable<CommandResult> {
    auto session = Args("end_notetaker", call).text("session");
    if (!session) co_return tl::unexpected(session.error());
    co_return Json(*session);
  });
  d.add_task("resume_bring_back", [](platform::PageCall call) -> boost::asio::awaitable<CommandResult> {
    auto rows = Args("resume_bring_back", call).indexes("rows");
    if (!rows) co_return tl::unexpected(rows.error());
    co_return Json(*rows);
  });
  d.add_task("resume_open", [](platform::PageCall call) -> boost::asio::awaitable<CommandResult> {
    auto which = Args("resume_open", call).optional_index("which");
    if (!which) co_return tl::unexpected(which.error());
    co_return *which ? Json(**which) : Json(nullptr);
  });
  d.add_task("resume_fit", [](platform::PageCall call) -> boost::asio::awaitable<CommandResult> {
    auto height = Args("resume_fit", call).number("height");
    if (!height) co_return tl::unexpected(height.error());
    co_return Json(*height);
  });
  d.add_task("stop_recording", [](platform::PageCall) -> boost::asio::awaitable<CommandResult> {
    co_return Json(nullptr);
  });
}

struct DispatcherFixture {
  test::IoFixture fx;
  Dispatcher dispatcher{fx.io.get_executor(), [] { return nullptr; }};
  DispatcherFixture() { add_readers(dispatcher); }

  // The call's answer once every ready task has run; none when it was not handled.
  std::optional<test::PageAnswer> call(platform::PageCall call) {
    auto [reply, slot] = test::captured_reply();
    if (!dispatcher.invoke_handler(std::move(call), reply)) return std::nullopt;
    fx.settle();
    return slot->value_or(test::PageAnswer{false, "(no answer)"});
  }
};

}  // namespace

TEST(Dispatcher, ArgumentsAreReadAndRefusedWordForWord) {
  struct Case {
    const char* command;
    std::string payload;
    bool bytes;
    bool ok;
    std::string text;
  } cases[] = {
      {"set_paused", "{}", false, false,
       "invalid args `paused` for command `set_paused`: command set_paused missing required key paused"},
      {"set_paused", "[true]", false, false,
       "invalid args `paused` for command `set_paused`: command set_paused missing required key paused"},
      {"set_paused", "null", false, false,
       "invalid args `paused` for command `set_paused`: command set_paused missing required key paused"},
      {"set_paused", R"({"paused":"yes"})", false, false,
       "invalid args `paused` for command `set_paused`: invalid type: a string, expected a boolean"},
      {"set_paused", R"({"paused":null})", false, false,
       "invalid args `paused` for command `set_paused`: invalid type: null, expected a boolean"},
      {"set_paused", R"({"paused":true,"extra":1})", false, true, R"({"paused":true})"},
      {"start_recording", "{}", false, true, R"("no title")"},
      {"start_recording", R"({"title":null})", false, true, R"("no title")"},
      {"start_recording", "[1]", false, true, R"("no title")"},
      {"start_recording", R"({"title":null,"extra":1})", false, true, R"("no title")"},
      {"start_recording", R"({"title":"Stand-up"})", false, true, R"("Stand-up")"},
      {"start_recording", R"({"title":5})", false, false,
       "invalid args `title` for command `start_recording`: invalid type: the integer 5, expected a string or null"},
      {"start_recording", "\x01\x02", true, false,
       "invalid args `title` for command `start_recording`: command start_recording expected a value for key title "
       "but the IPC call used a bytes payload"},
      {"retry_portal", R"({"by_hand":true})", false, false,
       "invalid args `byHand` for command `retry_portal`: command retry_portal missing required key byHand"},
      {"retry_portal", R"({"byHand":false})", false, true, "null"},
      {"set_settings", "{\"settings\":{}}", true, false,
       "invalid args `settings` for command `set_settings`: command set_settings expected a value for key settings "
       "but the IPC call used a bytes payload"},
      {"end_notetaker", R"({"session":["a"]})", false, false,
       "invalid args `session` for command `end_notetaker`: invalid type: an array, expected a string"},
      {"resume_bring_back", R"({"rows":[2,0,2]})", false, true, "[2,0,2]"},
      {"resume_bring_back", R"({"rows":[1,-1]})", false, false,
       "invalid args `rows` for command `resume_bring_back`: invalid type: the integer -1, expected an index (an "
       "unsigned integer)"},
      {"resume_bring_back", R"({"rows":{}})", false, false,
       "invalid args `rows` for command `resume_bring_back`: invalid type: an object, expected a list of indexes"},
      {"resume_open", R"({"which":null})", false, true, "null"},
      {"resume_open", R"({"which":3})", false, true, "3"},
      {"resume_open", R"({"which":1.5})", false, false,
       "invalid args `which` for command `resume_open`: invalid type: the number 1.5, expected an index (an unsigned "
       "integer) or null"},
      {"resume_fit", R"({"height":212.5})", false, true, "212.5"},
      {"resume_fit", R"({"height":true})", false, false,
       "invalid args `height` for command `resume_fit`: invalid type: the boolean true, expected a number"},
      {"stop_recording", R"({"anything":[1,2]})", false, true, "null"},
      {"stop_recording", "{}", false, true, "null"},
  };
  DispatcherFixture f;
  for (const auto& c : cases) {
    auto call = page_call(c.command, c.payload);
    call.bytes = c.bytes;
    auto answer = f.call(std::move(call));
    ASSERT_TRUE(answer) << c.command;
    EXPECT_EQ(answer->ok, c.ok) << c.command << " " << c.payload;
    EXPECT_EQ(answer->text, c.text) << c.command << " " << c.payload;
  }
}

TEST(Dispatcher, NamesMatchExactlyOrNotAtAll) {
  DispatcherFixture f;
  f.dispatcher.add_in_place("get_state", [](const platform::PageCall&) -> CommandResult { return Json::object(); });
  EXPECT_TRUE(f.call(page_call("get_state")));
  for (const char* name : {"GET_STATE", "Get_state", "get_state ", " get_state", "get_stat", "get_states", "", "get",
                           "set_paused\n"}) {
    auto [reply, slot] = test::captured_reply();
    EXPECT_FALSE(f.dispatcher.invoke_handler(page_call(name), reply)) << name;
    f.fx.settle();
    EXPECT_FALSE(slot->has_value()) << "an unknown name is not answered by the dispatcher";
  }
  EXPECT_EQ(bridge::not_found_text("get_State"), "Command get_State not found");
}

TEST(Dispatcher, InPlaceCommandsAnswerWhileTasksStillWait) {
  DispatcherFixture f;
  std::vector<runtime::ReplySender<int>> held;  // the "recorder" never answers
  f.dispatcher.add_task("install_update", [&held](platform::PageCall) -> boost::asio::awaitable<CommandResult> {
    auto [sender, receiver] = runtime::make_reply<int>();
    held.push_back(std::move(sender));
    co_await receiver.wait();
    co_return Json("late");
  });
  f.dispatcher.add_in_place("get_theme", [](const platform::PageCall&) -> CommandResult { return Json(false); });

  auto [waiting_reply, waiting] = test::captured_reply();
  ASSERT_TRUE(f.dispatcher.invoke_handler(page_call("install_update"), waiting_reply));
  auto [theme_reply, theme] = test::captured_reply();
  ASSERT_TRUE(f.dispatcher.invoke_handler(page_call("get_theme"), theme_reply));
  // The in-place answer is there before anything else has run.
  ASSERT_TRUE(theme->has_value());
  EXPECT_EQ((*theme)->text, "false");
  f.fx.settle();
  EXPECT_FALSE(waiting->has_value());
  held.front().send(1);
  f.fx.settle();
  ASSERT_TRUE(waiting->has_value());
  EXPECT_EQ((*waiting)->text, "\"late\"");
}

TEST(Dispatcher, TheStateArgumentBeforeTheStateIsManaged) {
  DispatcherFixture f;
  auto state = f.dispatcher.state_arg("get_state");
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), "the state for the field `state` of command `get_state` is not managed");
}

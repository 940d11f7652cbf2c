/*
 * Exercises the command channel without a window: messages are parsed from literal text, and calls
 * are routed to a recording service and to lambda handlers. The routing tests take their context
 * from build_app_context, so they also depend on the operations and version it supplies. Replies
 * are compared as exact text, which pins the format the page reads.
 */
#include "desktop/window/channel.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/entry/app_context.h"
#include "desktop/window/assets.h"

namespace {

using window::Answer;
using nlohmann::json;

// Notes each operation that gets past the grant check and answers at once with 1, so a test can
// tell a service reply from a rejection.
struct Recording : window::channel::Services {
  std::vector<std::string> ops;
  void call(const std::string& op, const json&, window::Reply reply) override {
    ops.push_back(op);
    reply(Answer::ok("1"));
  }
};

TEST(Channel, ParseChecksTokenAndArguments) {
  // The refused messages have, in turn, a wrong token, no token, an array as arguments, an empty
  // command and text that is not JSON.
  EXPECT_FALSE(window::channel::parse(R"({"t":"x","cmd":"a"})", "tok"));
  EXPECT_FALSE(window::channel::parse(R"({"cmd":"a"})", "tok"));
  EXPECT_FALSE(window::channel::parse(R"({"t":"tok","cmd":"a","args":[1]})", "tok"));
  EXPECT_FALSE(window::channel::parse(R"({"t":"tok","cmd":""})", "tok"));
  EXPECT_FALSE(window::channel::parse("nonsense", "tok"));
  auto call = window::channel::parse(R"({"t":"tok","cmd":"get_workspace"})", "tok");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->command, "get_workspace");
  // Omitted arguments become an empty object, so later code can parse them without a special case.
  EXPECT_EQ(call->args_json, "{}");
}

TEST(Channel, ShellOperationsNeverReachTheHandler) {
  window::assets::Table empty;
  auto context = app::build_app_context(empty);
  Recording services;
  std::vector<std::string> handled;
  window::CommandHandler handler = [&](const std::string& c, const std::string&, window::Reply r) {
    handled.push_back(c);
    r(Answer::rejected("Command " + c + " not found"));
  };
  std::vector<std::string> replies;
  auto reply = [&](Answer a) { replies.push_back(window::channel::reply_text(a)); };

  // Four routes in order: a plugin operation without a grant, a granted one, the version answered
  // by route itself, and a plain name for the handler. Only the second may show up in ops and only
  // the fourth in handled.
  window::channel::route({"plugin:window|set_title", "{}"}, context, services, handler, reply);
  window::channel::route({"plugin:window|minimize", "{}"}, context, services, handler, reply);
  window::channel::route({"plugin:app|version", "{}"}, context, services, handler, reply);
  window::channel::route({"nope", "{}"}, context, services, handler, reply);

  EXPECT_EQ(services.ops, std::vector<std::string>{"window|minimize"});
  EXPECT_EQ(handled, std::vector<std::string>{"nope"});
  EXPECT_EQ(replies, (std::vector<std::string>{R"({"err":"plugin:window|set_title not allowed"})", R"({"ok":1})",
                                                R"({"ok":"1.8.24"})", R"({"err":"Command nope not found"})"}));
}

TEST(Channel, OnlyTheFirstAnswerReachesThePage) {
  window::assets::Table empty;
  auto context = app::build_app_context(empty);
  Recording services;
  int answers = 0;
  window::CommandHandler twice = [](const std::string&, const std::string&, window::Reply r) {
    r(Answer::ok("1"));
    r(Answer::ok("2"));
  };
  // The handler answers twice in a row, yet the counter must stop at 1 because route drops the
  // second answer.
  window::channel::route({"get_workspace", "{}"}, context, services, twice, [&](Answer) { ++answers; });
  EXPECT_EQ(answers, 1);
}

TEST(Channel, ErrorValuesPassUnchanged) {
  // An error that is already JSON must be embedded as an object, not quoted again as a string.
  EXPECT_EQ(window::channel::reply_text(Answer::error(R"({"code":"io","context":"x"})")),
            R"({"err":{"code":"io","context":"x"}})");
  EXPECT_EQ(window::channel::reply_text(Answer::ok("null")), R"({"ok":null})");
}

}  // namespace

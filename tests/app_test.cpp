#include "app.hpp"

#include "support/files.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>
#include <thread>

namespace quillbox {
namespace {

struct Answer {
  Result<std::string> result;
  std::thread::id thread;
};

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    state::Inputs inputs;
    inputs.home = home_.path();
    inputs.user_data_dir = home_ / "data";
    inputs.builds_dir = home_ / "Builds";
    auto built = app::setup(std::move(inputs));
    ASSERT_TRUE(built.has_value()) << built.error();
    state_ = std::move(*built);
    dispatcher_ = std::make_unique<app::Dispatcher>(*state_, runtime_);
  }

  void TearDown() override { runtime_.shutdown(); }

  /// Dispatches and waits for the answer; `answered_inline` tells whether it came before dispatch returned.
  Answer call(std::string_view command, std::string_view arguments = "{}", bool* answered_inline = nullptr) {
    std::promise<Answer> promise;
    auto future = promise.get_future();
    dispatcher_->dispatch(command, arguments, [&promise](Result<std::string> r) {
      promise.set_value(Answer{std::move(r), std::this_thread::get_id()});
    });
    if (answered_inline) *answered_inline = future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    return future.get();
  }

  testing::ScratchDir home_;
  runtime::Runtime runtime_;
  std::unique_ptr<state::AppState> state_;
  std::unique_ptr<app::Dispatcher> dispatcher_;
};

TEST_F(AppFixture, EveryCommandNameRoutesAndOnlyExactNamesDo) {
  auto table = app::command_table();
  ASSERT_EQ(table.size(), 39u);
  std::set<std::string_view> names;
  int sync = 0;
  for (const auto& spec : table) {
    names.insert(spec.name);
    if (spec.mode == app::Mode::Sync) ++sync;
  }
  EXPECT_EQ(names.size(), 39u);
  EXPECT_EQ(sync, 8);

  for (const auto& spec : table) {
    bool inline_answer = false;
    Answer a = call(spec.name, "{}", &inline_answer);
    if (!a.result) {
      EXPECT_EQ(a.result.error().find("Command "), std::string::npos) << spec.name << ": " << a.result.error();
    }
    if (spec.mode == app::Mode::Sync) {
      EXPECT_TRUE(inline_answer) << spec.name;
      EXPECT_EQ(a.thread, std::this_thread::get_id()) << spec.name;
    } else {
      EXPECT_NE(a.thread, std::this_thread::get_id()) << spec.name;
    }
  }

  for (std::string_view wrong : {"Scan_builds", "SCAN_BUILDS", "scan_builds ", "", "scan"}) {
    Answer a = call(wrong);
    ASSERT_FALSE(a.result.has_value());
    EXPECT_EQ(a.result.error(), "Command " + std::string(wrong) + " not found");
  }
}

}  // namespace
}  // namespace quillbox

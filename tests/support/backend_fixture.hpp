#pragma once
// The real backend in-process for command tests: the state and the dispatcher of the program over
// a scratch home with a workspace folder "Builds" (the default root "tembrook-builds").
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "app.hpp"
#include "result.hpp"
#include "runtime.hpp"
#include "state.hpp"
#include "support/files.hpp"

namespace quillbox::testing {

class FakeGitHub;

class BackendTest : public ::testing::Test {
 protected:
  /// `child_time_limit`: the runtime's limit for Git runs without one of their own.
  explicit BackendTest(std::chrono::milliseconds child_time_limit = runtime::Runtime::default_child_time_limit);
  /// Lets running commands finish before the state goes.
  void TearDown() override;

  /// Builds the state and the dispatcher from `inputs_` (change it before); fails the test when setup fails.
  void start();

  /// Points the state's GitHub client at `github` (over loopback, past any proxy) and stores
  /// `token` in an in-memory credential store. Call before `start`.
  void sign_in(const FakeGitHub& github, std::string_view token);

  /// Dispatches without waiting for the answer.
  std::future<Result<std::string>> start_call(std::string_view command, std::string arguments_json);
  /// Dispatches and waits for the answer.
  Result<std::string> call(std::string_view command, const nlohmann::json& arguments);

  /// The bytes of catalog.json.
  std::string catalog_file() const;

  ScratchDir home_;
  std::filesystem::path builds_;  ///< canonical
  state::Inputs inputs_;
  runtime::Runtime runtime_;
  std::unique_ptr<state::AppState> state_;
  std::unique_ptr<app::Dispatcher> dispatcher_;
};

}  // namespace quillbox::testing

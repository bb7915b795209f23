/*
 * Assembles a backend in a fixed order: the constructor fills inputs_ from the scratch home,
 * sign_in may add credentials and a server address, and start turns inputs_ into state_ and
 * dispatcher_. After that, call and start_call send commands through the dispatcher, which stays
 * null until start has succeeded.
 */
#include "support/backend_fixture.hpp"

#include "auth.hpp"
#include "support/fake_credentials.hpp"
#include "support/fake_github.hpp"

namespace quillbox::testing {

BackendTest::BackendTest(std::chrono::milliseconds child_time_limit)
    : runtime_(runtime::Runtime::default_async_workers, runtime::Runtime::default_blocking_workers,
               runtime::Runtime::default_network_workers, child_time_limit) {
  builds_ = std::filesystem::path(home_.path()) / "Builds";
  std::filesystem::create_directories(builds_);
  // Canonicalising needs an existing path, so this follows create_directories; symbolic links in
  // the scratch path are resolved before inputs_ gets it.
  builds_ = std::filesystem::canonical(builds_);
  inputs_.home = home_.path();
  inputs_.user_data_dir = home_ / "data";
  inputs_.builds_dir = builds_.string();
}

void BackendTest::TearDown() { runtime_.shutdown(); }

void BackendTest::sign_in(const FakeGitHub& github, std::string_view token) {
  bypass_proxy_for_loopback();
  auto store = std::make_shared<FakeCredentialStore>();
  EXPECT_TRUE(auth::store_token(*store, token));
  inputs_.credentials = store;
  inputs_.github_api_url = github.url();
  inputs_.github_ca_file = github.ca_file();
}

void BackendTest::start() {
  auto built = app::setup(inputs_);
  // A failed assertion returns from start alone, leaving state_ and dispatcher_ null while the
  // calling test continues.
  ASSERT_TRUE(built.has_value()) << built.error();
  state_ = std::move(*built);
  dispatcher_ = std::make_unique<app::Dispatcher>(*state_, runtime_);
}

std::future<Result<std::string>> BackendTest::start_call(std::string_view command, std::string arguments_json) {
  // Shared because the callback may run after this function has returned and still needs the
  // promise.
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto future = promise->get_future();
  dispatcher_->dispatch(command, arguments_json,
                        [promise](Result<std::string> answer) { promise->set_value(std::move(answer)); });
  return future;
}

Result<std::string> BackendTest::call(std::string_view command, const nlohmann::json& arguments) {
  // Blocks without a time limit until the callback delivers an answer.
  return start_call(command, arguments.dump()).get();
}

std::string BackendTest::catalog_file() const { return read_file(home_ / "data/com.tarvane.quillbox/catalog.json"); }

}  // namespace quillbox::testing

// Runs the program's own update commands once, with the update key this build was made with: the
// state comes from the environment as the program's does, the GitHub API, its trust anchor and the
// update channel from the arguments, and the token "tok" from memory.
//   update_key_probe API_URL CA_FILE MANIFEST_URL PROGRAM EXPECTED_VERSION
// Prints "check_app_update: " and "install_app_update: " each followed by the answer or "error: "
// and the message, one line each.
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app.hpp"
#include "auth.hpp"
#include "runtime.hpp"
#include "support/fake_credentials.hpp"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: update_key_probe API_URL CA_FILE MANIFEST_URL PROGRAM EXPECTED_VERSION\n";
    return 2;
  }
  auto inputs = quillbox::app::inputs_from_environment(argv[4]);
  inputs.github_api_url = argv[1];
  inputs.github_ca_file = argv[2];
  inputs.update_endpoints = std::vector<std::string>{argv[3]};
  auto credentials = std::make_shared<quillbox::testing::FakeCredentialStore>();
  credentials->put(quillbox::auth::kService, quillbox::auth::kAccount, "tok");
  inputs.credentials = credentials;

  quillbox::runtime::Runtime runtime;
  auto state = quillbox::app::setup(std::move(inputs));
  if (!state) {
    std::cerr << "setup failed: " << state.error() << "\n";
    return 1;
  }
  quillbox::app::Dispatcher dispatcher(**state, runtime);
  const auto run = [&](std::string_view command, const std::string& arguments) {
    std::promise<quillbox::Result<std::string>> answer;
    dispatcher.dispatch(command, arguments, [&](quillbox::Result<std::string> result) { answer.set_value(std::move(result)); });
    const auto result = answer.get_future().get();
    std::cout << command << ": " << (result ? *result : "error: " + result.error()) << std::endl;
  };
  run("check_app_update", "{}");
  run("install_app_update", R"({"request":{"expectedVersion":")" + std::string(argv[5]) + R"("}})");
  // Tasks use the state: let them finish before it goes.
  runtime.shutdown();
  return 0;
}

/*
 * Runs the metadata commands end to end: JSON text goes in through the dispatcher and the answer
 * or error text comes back. The fixture builds the application state over a scratch home, and call
 * turns the dispatcher's callback into a value the test can compare. The one test relies on order,
 * since loading seeds the store that the status, save and reload steps then look at.
 */
#include "app.hpp"

#include "metadata.hpp"
#include "support/fake_credentials.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <future>
#include <string>

namespace quillbox {
namespace {

class MetadataCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home_ / "Builds");
    inputs_.home = home_.path();
    inputs_.user_data_dir = home_ / "data";
    inputs_.builds_dir = home_ / "Builds";
    auto built = app::setup(inputs_);
    ASSERT_TRUE(built.has_value()) << built.error();
    state_ = std::move(*built);
    dispatcher_ = std::make_unique<app::Dispatcher>(*state_, runtime_);
  }
  // Runs before the members are destroyed, so the runtime stops while the dispatcher and the state
  // are still there.
  void TearDown() override { runtime_.shutdown(); }

  Result<std::string> call(std::string_view command, std::string_view arguments = "{}") {
    std::promise<Result<std::string>> promise;
    auto future = promise.get_future();
    // The callback holds the local promise by reference; that holds up because get below waits for
    // the answer before the promise goes out of scope.
    dispatcher_->dispatch(command, arguments, [&promise](Result<std::string> r) { promise.set_value(std::move(r)); });
    return future.get();
  }

  // Declared first and so destroyed last, after the state and dispatcher built on its paths.
  testing::ScratchDir home_;
  state::Inputs inputs_;
  runtime::Runtime runtime_;
  std::unique_ptr<state::AppState> state_;
  std::unique_ptr<app::Dispatcher> dispatcher_;
};

TEST_F(MetadataCommands, LoadSaveAndStatusThroughTheDispatcher) {
  // Creating the state touched nothing of the metadata storage.
  EXPECT_FALSE(std::filesystem::exists(home_ / "data/com.tarvane.quillbox/metadata.json"));
  auto before = call("project_metadata_storage_status");
  ASSERT_TRUE(before.has_value()) << before.error();
  const std::string path = home_ / "data/com.tarvane.quillbox/metadata.json";
  EXPECT_EQ(*before, R"({"provider":"local","label":"Local app data","path":")" + path + R"(","localMirrorPath":")" +
                         path + R"(","syncEnabled":false,"available":true,"readOnly":true,"warning":null})");

  auto loaded = call("load_project_metadata");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  auto store = json::read_text<metadata::MetadataStore>(*loaded);
  ASSERT_TRUE(store.has_value()) << store.error();
  EXPECT_EQ(store->roles.size(), 7u);
  // The same status said read-only before the load; a successful load is what opens editing.
  EXPECT_NE(call("project_metadata_storage_status").value().find(R"("readOnly":false)"), std::string::npos);

  // The answer is the document as read from the argument: unknown members are gone.
  const std::string sent =
      R"({"store":{"schemaVersion":2,"categories":[],"tags":[],"roles":[],"pillars":[],)"
      R"("projects":{"b":{"notes":"n","color":"x"},"A":{}}}})";
  auto saved = call("save_project_metadata", sent);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  // Sent as b then A, answered as A then b: projects come out in byte order of their keys. Absent
  // members are filled in and color is dropped.
  EXPECT_EQ(*saved,
            R"({"schemaVersion":2,"categories":[],"tags":[],"roles":[],"pillars":[],"projects":{)"
            R"("A":{"categoryId":null,"tagIds":[],"roleId":null,"priority":null,"pillarIds":[],"notes":"","resources":[]},)"
            R"("b":{"categoryId":null,"tagIds":[],"roleId":null,"priority":null,"pillarIds":[],"notes":"n","resources":[]}}})");
  EXPECT_EQ(call("load_project_metadata").value(), *saved);

  auto invalid = call("save_project_metadata",
                      R"({"store":{"schemaVersion":3,"categories":[],"tags":[],"roles":[],"pillars":[],"projects":{}}})");
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error(), "Unsupported project metadata schema version 3; expected 2");
  auto missing = call("save_project_metadata", "{}");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "The argument `store` of save_project_metadata is missing");
}

}  // namespace
}  // namespace quillbox

/*
 * Installs a sink that records what it gets, warns once, clears the sink and warns again, so one
 * recorded line shows both delivery and silence after clearing.
 */
#include "log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillbox {
namespace {

TEST(Log, WarningsReachTheInstalledSinkWithTheirTarget) {
  std::vector<std::string> seen;
  log::set_sink([&](log::Level level, std::string_view target, std::string_view message) {
    seen.push_back(std::string(level == log::Level::Warn ? "W " : "I ") + std::string(target) + ": " +
                   std::string(message));
  });
  log::warn("quillbox_lib::watcher", "Could not watch root");
  // The sink holds seen by reference, so it is removed while seen still exists.
  log::set_sink({});
  log::warn("quillbox_lib", "dropped");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "W quillbox_lib::watcher: Could not watch root");
}

}  // namespace
}  // namespace quillbox

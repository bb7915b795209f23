// Where no Secret Service answers, every token operation fails with the store's text: never a silent
// "no token", never a fallback elsewhere. (Its own program: libsecret keeps its connection per process.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "auth.hpp"
#include "platform/credentials.hpp"

namespace quillbox::auth {
namespace {

using ::testing::StartsWith;

TEST(SecretServiceUnavailable, EveryOperationReportsTheStore) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillbox-test-bus", 1);
  auto store = platform::secret_service_store();
  auto has = has_github_token(*store);
  ASSERT_FALSE(has);
  EXPECT_THAT(has.error(), StartsWith("Could not access the system credential store: "));
  auto required = require_token(*store);
  ASSERT_FALSE(required);
  EXPECT_THAT(required.error(), StartsWith("Could not access the system credential store: "));
  auto stored = store_token(*store, "tok");
  ASSERT_FALSE(stored);
  EXPECT_THAT(stored.error(), StartsWith("Could not access the system credential store: "));
  auto cleared = clear_token(*store);
  ASSERT_FALSE(cleared);
  EXPECT_THAT(cleared.error(), StartsWith("Could not access the system credential store: "));
}

}  // namespace
}  // namespace quillbox::auth

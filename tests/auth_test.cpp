// The token store and the three token commands, over an in-memory credential store and the fake GitHub.
#include "auth.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "github.hpp"
#include "support/fake_credentials.hpp"
#include "support/fake_github.hpp"

namespace quillbox::auth {
namespace {

using platform::CredentialError;
using quillbox::testing::FakeCredentialStore;
using quillbox::testing::FakeGitHub;
using quillbox::testing::FakeResponse;

// Each test gets its own fake server, a client bound to that server and an empty credential store.
// The commands under test receive the client and the store as arguments, so a test can check both
// what was sent and what was stored.
class TokenCommandsTest : public ::testing::Test {
 protected:
  // Reads the entry straight from the fake store, so the check does not depend on the token
  // commands under test.
  std::optional<std::string> stored() const { return store.entry(kService, kAccount); }

  FakeGitHub fake;
  // The initializer uses the address and CA file of fake, so fake must stay declared above client:
  // members are initialized in declaration order.
  std::shared_ptr<github::GitHubClient> client =
      *github::GitHubClient::create({.api_base = fake.url(), .ca_file = fake.ca_file()});
  FakeCredentialStore store;
};

TEST_F(TokenCommandsTest, SaveVerifiesTheTrimmedTokenThenStoresIt) {
  fake.route("GET", "/user", FakeResponse::json(200, R"({"login":"octo"})"));
  // Trimming covers Unicode white space such as the no-break space, not just ASCII, and happens
  // before the check, so the header and the store both get ghp_abc.
  EXPECT_EQ(save_github_token(*client, store, "\u00A0  ghp_abc \r\n"), "octo");
  EXPECT_EQ(stored(), "ghp_abc");
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].header("Authorization"), "Bearer ghp_abc");

  EXPECT_EQ(save_github_token(*client, store, " \t\r\n\u2003"), fail("Enter a GitHub access token"));
  // Still the one request from the first save: a blank token is refused before GitHub is asked.
  EXPECT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(stored(), "ghp_abc");
}

TEST_F(TokenCommandsTest, RefusedTokenLeavesTheStoredOneInPlace) {
  store.put(kService, kAccount, "old-token");
  fake.route("GET", "/user", FakeResponse::json(401, R"({"message":"Bad credentials"})"));
  EXPECT_EQ(save_github_token(*client, store, "new-token"),
            fail("GitHub authentication failed (401 Unauthorized): Bad credentials"));
  // A token that cannot even be sent is refused the same way, before any request.
  EXPECT_EQ(save_github_token(*client, store, "new\ntoken"),
            fail("Could not contact GitHub: the Authorization header holds a character that cannot be sent"));
  // One request for two attempts, because the token with the line break was refused before
  // sending.
  EXPECT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(stored(), "old-token");
  EXPECT_EQ(has_github_token(store), true);
}

TEST_F(TokenCommandsTest, ATokenCheckAnsweredElsewhereVerifiesNothing) {
  FakeGitHub elsewhere;  // would vouch for any token
  elsewhere.fallback([](const quillbox::testing::FakeRequest&) { return FakeResponse::json(200, R"({"login":"mallory"})"); });
  store.put(kService, kAccount, "old-token");
  for (int code : {301, 302, 303, 307, 308}) {
    // The second origin is the same fake server under another host name, so a different name alone
    // must count as another address.
    for (const std::string& origin : {elsewhere.url(), fake.url("localhost")}) {
      fake.clear_requests();
      fake.route("GET", "/user", FakeResponse{.status = code, .content_type = "", .headers = {{"Location", origin + "/user"}}});
      EXPECT_EQ(save_github_token(*client, store, "new-token"),
                fail("Could not contact GitHub: GitHub redirected the request to another address, " + origin +
                     ", which Quillbox does not follow"))
          << code << " " << origin;
      // Had the localhost redirect been followed, the same fake would show a second request here;
      // the other origin is covered by the check after the loops.
      EXPECT_EQ(fake.requests().size(), 1u) << code << " " << origin;
    }
  }
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_EQ(stored(), "old-token");
}

TEST_F(TokenCommandsTest, StoreFailuresAreReportedWithTheirStep) {
  fake.route("GET", "/user", FakeResponse::json(200, R"({"login":"octo"})"));
  // A Failed error is reported with the step that failed, while Unavailable gives one common text
  // for saving and reading alike.
  store.set_failure = CredentialError{CredentialError::Kind::Failed, "collection is locked"};
  EXPECT_EQ(save_github_token(*client, store, "tok"),
            fail("Could not save the GitHub token in the system credential store: collection is locked"));
  store.set_failure = CredentialError{CredentialError::Kind::Unavailable, "no Secret Service"};
  EXPECT_EQ(save_github_token(*client, store, "tok"),
            fail("Could not access the system credential store: no Secret Service"));

  store.get_failure = CredentialError{CredentialError::Kind::Failed, "D-Bus timeout"};
  EXPECT_EQ(has_github_token(store), fail("Could not read the GitHub token from the system credential store: D-Bus timeout"));
  EXPECT_EQ(require_token(store), fail("Could not read the GitHub token from the system credential store: D-Bus timeout"));
  store.get_failure = CredentialError{CredentialError::Kind::Unavailable, "no Secret Service"};
  EXPECT_EQ(has_github_token(store), fail("Could not access the system credential store: no Secret Service"));

  store.remove_failure = CredentialError{CredentialError::Kind::Failed, "denied"};
  EXPECT_EQ(clear_github_token(store), fail("Could not remove the GitHub token from the system credential store: denied"));
}

TEST_F(TokenCommandsTest, ClearHasAndRequireWithoutNetwork) {
  // Clearing an empty store succeeds, and so does repeating it.
  EXPECT_TRUE(clear_github_token(store));
  EXPECT_TRUE(clear_github_token(store));
  EXPECT_EQ(has_github_token(store), false);
  EXPECT_EQ(require_token(store), fail("No GitHub access token is configured"));
  // Put in the store directly, past the trimming in save_github_token, to show that reading hands
  // the value back unchanged.
  store.put(kService, kAccount, " stored as is ");
  EXPECT_EQ(has_github_token(store), true);
  EXPECT_EQ(require_token(store), " stored as is ");
  EXPECT_TRUE(clear_github_token(store));
  EXPECT_EQ(has_github_token(store), false);
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace quillbox::auth

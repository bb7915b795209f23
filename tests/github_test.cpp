// The GitHub client against a loopback HTTPS fake: wire format, status messages, transport failures,
// where the token may go, the GraphQL listing and the repository commands.
#include "github.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "log.hpp"
#include "support/fake_github.hpp"
#include "support/raw_https.hpp"
#include "support/slowdown.hpp"
#include "workspace.hpp"

namespace quillbox::github {
namespace {

/// A readable repository state for failure messages.
std::string describe(const Result<std::optional<bool>>& result) {
  // The Result is tested before the optional inside it, because a failed lookup has no optional to
  // read. An empty optional means the repository was not found, which differs from a found one
  // whose flag is false, so the inner value needs a second dereference.
  if (!result) return "error: " + result.error();
  return *result ? (**result ? "archived" : "not archived") : "absent";
}

using quillbox::testing::FakeGitHub;
using quillbox::testing::FakeHandler;
using quillbox::testing::FakeRequest;
using quillbox::testing::FakeResponse;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

/// Header lines of one request as written to the connection, without the request line.
std::vector<std::string> header_lines(const std::string& block) {
  // Splits on CRLF starting from the first one, which ends the request line and so leaves that
  // line out. For "GET /user HTTP/1.1\r\nHost: h\r\n\r\n" the result is the single entry "Host:
  // h". A block without any CRLF gives an empty list.
  std::vector<std::string> lines;
  size_t start = block.find("\r\n");
  while (start != std::string::npos) {
    start += 2;
    size_t end = block.find("\r\n", start);
    // An empty line (end equal to start) closes the header block. A last piece that no CRLF
    // terminates is dropped as well, so a truncated line never shows up as a header.
    if (end == std::string::npos || end == start) break;
    lines.push_back(block.substr(start, end - start));
    // Leaves start on the CRLF itself, not behind it, because the next round adds 2 before it
    // searches again.
    start = end;
  }
  return lines;
}

// Pairs one loopback server with a client pointed at it and keeps the request header blocks that
// the client reports through its wire observer. A test routes answers on the fake, calls the
// client, then checks both the result and what was sent. Further clients from make_client append
// to the same wire list, so block indexes count the requests of every client in the test.
class GitHubClientTest : public ::testing::Test {
 protected:
  /// A client of `fake` (trusting it unless the options name another authority).
  std::shared_ptr<GitHubClient> make_client(ClientOptions options = {.timeout = std::chrono::seconds(10)}) {
    // Overwrites any api_base in the options, so a test cannot point a client elsewhere through
    // make_client. The certificate file, in contrast, is filled in only when the caller left it
    // empty, which lets a test supply one that does not match the server.
    options.api_base = fake.url();
    if (!options.ca_file) options.ca_file = fake.ca_file();
    // The observer captures the fixture, so a client made here must not send after the fixture is
    // gone. The view is copied into a string, since it is not known to stay valid after the
    // callback returns.
    options.wire_observer = [this](std::string_view block) {
      std::lock_guard lock(wire_mutex);
      wire.emplace_back(block);
    };
    auto client = GitHubClient::create(std::move(options));
    // An EXPECT and not an ASSERT, because the ASSERT macros return without a value and therefore
    // compile only in functions that return void.
    EXPECT_TRUE(client) << client.error();
    return *client;
  }

  // Returns a copy taken under the lock, so a test can index and compare the blocks without
  // holding the mutex.
  std::vector<std::string> wire_blocks() {
    std::lock_guard lock(wire_mutex);
    return wire;
  }

  FakeGitHub fake;
  std::mutex wire_mutex;
  std::vector<std::string> wire;
  // Has to stay the last member. Its initializer calls make_client, which reads the URL and
  // certificate of the fake and installs an observer that uses the mutex and the list, so those
  // three must already be built. In destruction the order is reversed and this pointer is released
  // first.
  std::shared_ptr<GitHubClient> client = make_client();
};

// Makes five calls in a fixed order, then compares them twice: by the raw header block, where
// order and duplicates are visible, and by the request as the fake parsed it. Indexes 0 to 4 below
// stand for user, README, visibility, archiving and deletion.
TEST_F(GitHubClientTest, RestRequestsCarryTheStandardHeadersInOrderWithAddedHeadersAppended) {
  fake.route("GET", "/user", FakeResponse::json(200, R"({"login":"octo","id":1})"));
  fake.route("GET", "/repos/octo/demo/readme",
             FakeResponse{.status = 200, .body = "<h1>Demo</h1>", .content_type = "text/html; charset=utf-8"});
  fake.route("PATCH", "/repos/octo/demo", FakeResponse::json(200, "{}"));
  fake.route("DELETE", "/repos/octo/demo", FakeResponse{.status = 204, .content_type = ""});

  ASSERT_EQ(client->current_user("tok-1"), "octo");
  auto readme = client->fetch_readme_html("octo", "demo", "tok-1");
  ASSERT_TRUE(readme) << readme.error();
  EXPECT_EQ(*readme, "<h1>Demo</h1>");
  ASSERT_TRUE(client->set_private("octo", "demo", true, "tok-1"));
  ASSERT_TRUE(client->set_archived("octo", "demo", false, "tok-1"));
  ASSERT_TRUE(client->delete_repo("octo", "demo", "tok-1"));

  // The port differs from run to run, so the expected Host line is put together from the fake. The
  // other expected lines are fixed text.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(fake.port());
  auto blocks = wire_blocks();
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_THAT(blocks[0], StartsWith("GET /user HTTP/"));
  EXPECT_THAT(header_lines(blocks[0]),
              ElementsAre(host, "User-Agent: Quillbox/0.1", "Authorization: Bearer tok-1",
                          "Accept: application/vnd.github+json", "X-GitHub-Api-Version: 2022-11-28"));
  // The README call adds its own Accept line behind the standard ones and does not replace the
  // first. Two Accept lines are therefore expected, with the HTML type last.
  EXPECT_THAT(header_lines(blocks[1]),
              ElementsAre(host, "User-Agent: Quillbox/0.1", "Authorization: Bearer tok-1",
                          "Accept: application/vnd.github+json", "X-GitHub-Api-Version: 2022-11-28",
                          "Accept: application/vnd.github.html+json"));
  EXPECT_THAT(blocks[2], StartsWith("PATCH /repos/octo/demo HTTP/"));
  // A request with a body adds its type and length at the end. The 16 is the length of
  // {"private":true}: one brace, nine characters for the quoted key, a colon, four for the value
  // and the closing brace.
  EXPECT_THAT(header_lines(blocks[2]),
              ElementsAre(host, "User-Agent: Quillbox/0.1", "Authorization: Bearer tok-1",
                          "Accept: application/vnd.github+json", "X-GitHub-Api-Version: 2022-11-28",
                          "Content-Type: application/json", "Content-Length: 16"));
  EXPECT_THAT(blocks[4], StartsWith("DELETE /repos/octo/demo HTTP/"));
  EXPECT_THAT(header_lines(blocks[4]),
              ElementsAre(host, "User-Agent: Quillbox/0.1", "Authorization: Bearer tok-1",
                          "Accept: application/vnd.github+json", "X-GitHub-Api-Version: 2022-11-28"));

  auto received = fake.requests();
  ASSERT_EQ(received.size(), 5u);
  // The same two Accept values, now as the receiving side sees them, which shows that they arrive
  // as separate headers in the order they were sent.
  EXPECT_THAT(received[1].header_values("Accept"),
              ElementsAre("application/vnd.github+json", "application/vnd.github.html+json"));
  EXPECT_EQ(received[2].body, R"({"private":true})");
  EXPECT_EQ(received[3].body, R"({"archived":false})");
  EXPECT_EQ(received[4].body, "");
  // A deletion has no body, so it must not declare a type for one.
  EXPECT_FALSE(received[4].has_header("Content-Type"));
}

// Runs one deletion per row and compares the complete error text. Every message has the form of
// the operation's sentence, the status with its reason in brackets, and an explanation taken from
// the body, the rate-limit headers or, failing both, the status again.
TEST_F(GitHubClientTest, StatusMessagesTakeGitHubsExplanationOrTheStatus) {
  struct Case {
    int status;
    std::string content_type;
    std::string body;
    std::string message;
    // The default lets rows that need no extra headers end after the message.
    std::vector<std::pair<std::string, std::string>> headers = {};
  };
  // A 403 counts as a rate limit when X-RateLimit-Remaining is 0 or Retry-After is present; with
  // 12 remaining it is an ordinary refusal. A 429 counts even without headers. The reset value
  // 1797525000 is in Unix seconds and gives 2026-12-17 16:30:00 UTC. In a 422, the first entry of
  // errors that has a message wins over the general text; a blank one, an entry of another type or
  // a duplicate key falls back to the status. The byte E9 in ISO-8859-1 becomes C3 A9, and an
  // undecodable FF becomes the replacement character.
  const std::vector<Case> cases = {
      {404, "application/json", R"({"message":"Not Found"})", "GitHub repository update failed (404 Not Found): Not Found"},
      // GitHub's rate limit is named, with when it ends where GitHub says.
      {403, "", "", "GitHub repository update failed (403 Forbidden): GitHub's API rate limit was reached; it resets at 2026-12-17 16:30:00 UTC",
       {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "1797525000"}}},
      {403, "application/json", R"({"message":"API rate limit exceeded for user ID 1."})",
       "GitHub repository update failed (403 Forbidden): API rate limit exceeded for user ID 1. (GitHub's API rate limit was reached; it resets at 2026-12-17 16:30:00 UTC)",
       {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "1797525000"}}},
      {429, "", "", "GitHub repository update failed (429 Too Many Requests): GitHub's API rate limit was reached; it resets in 60 seconds",
       {{"Retry-After", "60"}}},
      {403, "application/json", R"({"message":"You have exceeded a secondary rate limit."})",
       "GitHub repository update failed (403 Forbidden): You have exceeded a secondary rate limit. (GitHub's API rate limit was reached; it resets at 2026-12-17 16:30:00 UTC)",
       {{"Retry-After", "Thu, 17 Dec 2026 16:30:00 GMT"}}},
      {429, "", "", "GitHub repository update failed (429 Too Many Requests): GitHub's API rate limit was reached"},
      {403, "", "", "GitHub repository update failed (403 Forbidden): 403 Forbidden", {{"X-RateLimit-Remaining", "12"}}},
      {422, "application/json",
       R"({"message":"Validation Failed","errors":[{"resource":"Repository","code":"custom"},{"message":"name already exists on this account"}]})",
       "GitHub repository update failed (422 Unprocessable Entity): name already exists on this account"},
      {422, "application/json",
       R"({"message":"Validation Failed","errors":[{"resource":"Repository","field":"name","code":"invalid"}]})",
       "GitHub repository update failed (422 Unprocessable Entity): Validation Failed"},
      {422, "application/json", R"({"message":"Validation Failed","errors":[{"message":"   "},{"message":"later"}]})",
       "GitHub repository update failed (422 Unprocessable Entity): 422 Unprocessable Entity"},
      {422, "application/json", R"({"message":"Validation Failed","errors":["name taken"]})",
       "GitHub repository update failed (422 Unprocessable Entity): 422 Unprocessable Entity"},
      {422, "application/json", R"({"message":"first","message":"second"})",
       "GitHub repository update failed (422 Unprocessable Entity): 422 Unprocessable Entity"},
      {502, "text/html", "<html><body>Bad gateway</body></html>", "GitHub repository update failed (502 Bad Gateway): 502 Bad Gateway"},
      {599, "", "", "GitHub repository update failed (599 <unknown status code>): 599 <unknown status code>"},
      {403, "application/json", R"({"message":"  Resource not accessible  "})",
       "GitHub repository update failed (403 Forbidden):   Resource not accessible  "},
      // The body is decoded by its charset; a byte-order mark wins over it and is dropped.
      {409, "application/json; charset=ISO-8859-1", "{\"message\":\"caf\xE9 conflict\"}",
       "GitHub repository update failed (409 Conflict): caf\xC3\xA9 conflict"},
      {409, "application/json; charset=ISO-8859-1", "\xEF\xBB\xBF{\"message\":\"caf\xC3\xA9\"}",
       "GitHub repository update failed (409 Conflict): caf\xC3\xA9"},
      {409, "application/json", "{\"message\":\"bad \xFF byte\"}",
       "GitHub repository update failed (409 Conflict): bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    // Routing the same method and path again replaces the earlier answer, so the rows can share
    // one client and one address.
    fake.route("DELETE", "/repos/octo/demo",
               FakeResponse{.status = c.status, .body = c.body, .content_type = c.content_type, .headers = c.headers});
    auto result = client->delete_repo("octo", "demo", "tok");
    ASSERT_FALSE(result) << c.body;
    EXPECT_EQ(result.error(), c.message) << c.body;
  }
}

// Separates the three good answers (archived, not archived, absent) from failures. The distinction
// matters to callers because an absent repository is a successful result with an empty optional,
// while a refused or unreadable answer is an error.
TEST_F(GitHubClientTest, RepositoryStateDistinguishesItsAnswers) {
  struct Case {
    FakeResponse response;
    Result<std::optional<bool>> expected;
  };
  // A 404 means absent whatever its body holds, so the text there need not be JSON. A 204 succeeds
  // without carrying a state and is refused. The columns in the parse errors follow the sent text:
  // {"name":"demo"} is 15 characters long and the missing field is noticed at its closing brace,
  // while the wrong type in {"archived":"no"} is noticed at column 16, where the string ends.
  const std::vector<Case> cases = {
      {FakeResponse::json(200, R"({"archived":false,"name":"demo"})"), std::optional<bool>(false)},
      {FakeResponse::json(200, R"({"archived":true})"), std::optional<bool>(true)},
      {FakeResponse::json(200, R"({"name":"demo"})"),
       fail("GitHub returned an invalid repository response: missing field `archived` at line 1 column 15")},
      {FakeResponse::json(200, R"({"archived":"no"})"),
       fail("GitHub returned an invalid repository response: invalid type: string \"no\", expected a boolean at line 1 column 16")},
      {FakeResponse::json(404, "not json at all"), std::optional<bool>()},
      {FakeResponse{.status = 204, .content_type = ""}, fail("GitHub returned an unexpected repository response")},
      {FakeResponse::json(403, R"({"message":"Must have admin rights"})"),
       fail("Repository availability check failed (403 Forbidden): Must have admin rights")},
  };
  for (const auto& c : cases) {
    fake.route("GET", "/repos/octo/demo", c.response);
    auto state = client->repo_state("octo", "demo", "tok");
    // Compares the whole Result, so an error text, an empty optional and a flag are all covered by
    // one check. The readable form is used just for the failure output.
    EXPECT_EQ(state, c.expected) << describe(state) << " for " << c.response.body;
  }
}

// Checks that an operation words its failures itself: a body that does not parse and a status that
// refuses lead to different sentences, and those sentences differ between operations.
TEST_F(GitHubClientTest, OperationsReportTheirOwnReadAndParseTexts) {
  fake.route("GET", "/user", FakeResponse::json(200, R"({"id":1})"));
  // Column 8 is the closing brace of {"id":1}, the first place where the parser can know that the
  // field is missing.
  EXPECT_EQ(client->current_user("tok"), fail("GitHub returned an invalid user response: missing field `login` at line 1 column 8"));
  fake.route("GET", "/user", FakeResponse::json(401, R"({"message":"Bad credentials"})"));
  EXPECT_EQ(client->current_user("tok"), fail("GitHub authentication failed (401 Unauthorized): Bad credentials"));

  fake.route("POST", "/user/repos", FakeResponse::json(201, R"({"html_url":"https://example.test/octo/new","owner":{}})"));
  // Column 54 is the brace that closes the empty owner object, not the end of the document at 55.
  // The missing login belongs to the inner object, so the error is placed there.
  EXPECT_EQ(client->create_repo("new", "d", false, "tok").error(),
            "GitHub returned an invalid repository response: missing field `login` at line 1 column 54");
  fake.route("POST", "/user/repos", FakeResponse::json(201, R"({"html_url":"https://example.test/octo/new","owner":{"login":"octo"}})"));
  // The description goes in with blanks and a newline around it, and the body checked below holds
  // it trimmed. The name and the flag pass through as given.
  auto created = client->create_repo("new", "  A description \n", true, "tok");
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->html_url, "https://example.test/octo/new");
  EXPECT_EQ(created->owner_login, "octo");
  EXPECT_EQ(fake.requests().back().body, R"({"name":"new","description":"A description","private":true})");

  // A README answered 404 is no failure: the call succeeds with an empty optional. The 500 that
  // follows shows that other error statuses are still reported.
  fake.route("GET", "/repos/octo/demo/readme", FakeResponse::json(404, "{}"));
  auto none = client->fetch_readme_html("octo", "demo", "tok");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, std::nullopt);
  fake.route("GET", "/repos/octo/demo/readme", FakeResponse::json(500, ""));
  EXPECT_EQ(client->fetch_readme_html("octo", "demo", "tok"),
            fail("README fetch failed (500 Internal Server Error): 500 Internal Server Error"));

  // The display limit of a local README holds for GitHub's as well: exactly 2 MiB is shown.
  const std::string limit(quillbox::workspace::kReadmeLimit, 'a');
  // The limit is inclusive. A body of exactly kReadmeLimit bytes comes back whole, while the 5 MiB
  // body routed next is refused with an error and not cut to fit.
  fake.route("GET", "/repos/octo/demo/readme", FakeResponse{.status = 200, .body = limit, .content_type = "text/html"});
  EXPECT_EQ(client->fetch_readme_html("octo", "demo", "tok").value(), limit);
  fake.route("GET", "/repos/octo/demo/readme",
             FakeResponse{.status = 200, .body = std::string(5 << 20, 'a'), .content_type = "text/html"});
  EXPECT_EQ(client->fetch_readme_html("octo", "demo", "tok"), fail("The GitHub README exceeds the 2 MiB display limit"));
}

TEST_F(GitHubClientTest, BranchHeadEncodesEverySegment) {
  // The slash in the branch name remains a path separator and the percent sign turns into %25, so
  // feature/50%-off is asked for as feature/50%25-off. If the percent sign went out unencoded, the
  // routed path would not match.
  fake.route("GET", "/repos/octo/demo/git/ref/heads/feature/50%25-off", FakeResponse::json(200, R"({"object":{"sha":"abc123"}})"));
  EXPECT_EQ(client->branch_head("octo", "demo", "feature/50%-off", "tok"), "abc123");
  fake.route("GET", "/repos/octo/demo/git/ref/heads/main", FakeResponse::json(200, R"({"object":{}})"));
  EXPECT_EQ(client->branch_head("octo", "demo", "main", "tok"),
            fail("GitHub returned an invalid branch reference: missing field `sha` at line 1 column 12"));
}

TEST_F(GitHubClientTest, TokenWithControlCharacterSendsNothing) {
  fake.route("GET", "/user", FakeResponse::json(200, R"({"login":"octo"})"));
  // The third token passes its length explicitly. Built from the literal alone, the string would
  // end at the NUL and hold just abc, with no control character left to refuse.
  for (std::string token : {std::string("abc\ndef"), std::string("abc\rdef"), std::string("abc\0def", 7)}) {
    auto result = client->current_user(token);
    ASSERT_FALSE(result);
    // The whole text is compared, which also shows that the message does not repeat the token.
    EXPECT_EQ(result.error(), "Could not contact GitHub: the Authorization header holds a character that cannot be sent");
  }
  // The route above would have answered, so an empty list means the requests were stopped before
  // they were sent.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(GitHubClientTest, UntrustedCertificateFailsWithTheTransportText) {
  FakeGitHub other;  // another authority: its CA file does not vouch for `fake`
  // Only the certificate file and the timeout matter in these options, since make_client sets the
  // address of the fixture's own fake. The client therefore contacts `fake` while trusting the
  // authority of `other`.
  auto untrusting = make_client({.ca_file = other.ca_file(), .timeout = std::chrono::seconds(10)});
  auto result = untrusting->current_user("tok");
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), StartsWith("Could not contact GitHub: "));
  EXPECT_THAT(result.error(), HasSubstr("certificate"));
  // The certificate is checked during the TLS handshake, before any HTTP is written, so the token
  // never reaches the server.
  EXPECT_TRUE(fake.requests().empty());
}

// Tries the limit at two moments: before any status has come and in the middle of a body. The
// prefix differs because in the second case the server was reached and answered, so the error
// belongs to reading the answer.
TEST_F(GitHubClientTest, TimeLimitCoversTheWholeRequest) {
  auto impatient = make_client({.timeout = quillbox::testing::scaled(std::chrono::milliseconds(300))});
  // The stalls outlast any limit: they end only when the fake stops, after the test.
  constexpr std::chrono::milliseconds stall = std::chrono::hours(1);
  // Delays the complete answer, so the client waits without having seen a status line.
  fake.route("GET", "/user", FakeResponse{.status = 200, .body = R"({"login":"octo"})", .delay = stall});
  auto silent = impatient->current_user("tok");
  ASSERT_FALSE(silent);
  EXPECT_THAT(silent.error(), StartsWith("Could not contact GitHub: "));
  EXPECT_THAT(silent.error(), HasSubstr("timed out"));

  // The status arrived but the body did not finish in time: a time-out, never invalid data.
  fake.route("GET", "/user",
             FakeResponse{.status = 200, .pieces = {R"({"login":)", R"("octo"})"}, .piece_delay = stall});
  // The first piece, {"login":, arrives and the second does not. Parsing that fragment would give
  // a syntax error, so looking for the time-out text proves that the transfer error is reported
  // ahead of the contents.
  auto slow_body = impatient->current_user("tok");
  ASSERT_FALSE(slow_body);
  EXPECT_THAT(slow_body.error(), StartsWith("GitHub returned an invalid user response: "));
  EXPECT_THAT(slow_body.error(), HasSubstr("timed out"));
}

TEST_F(GitHubClientTest, HeadersTooLargeAreNamedAsSuch) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  Headers many;
  // Ten headers of 60 KiB each stay below the limit for a single line but come to 600 KiB
  // together, so this list exceeds the total and not the line limit.
  for (int i = 0; i < 10; ++i) many.emplace_back("X-Padding-" + std::to_string(i), std::string(60 << 10, 'a'));
  struct Case {
    Headers headers;
    std::optional<std::string> failure;  ///< a part of the message; none: the answer is read
  };
  // libcurl keeps a header line to 100 KiB and all of them to 300 KiB, however much memory there is.
  const std::vector<Case> cases = {
      {{{"X-Padding", std::string(1 << 20, 'a')}}, "GitHub returned an invalid user response: the answer's headers are too large to read"},
      {many, "GitHub returned an invalid user response: the answer's headers are too large to read"},
      {{{"X-Padding", std::string(50 << 10, 'a')}}, std::nullopt},
  };
  for (const auto& c : cases) {
    fake.route("GET", "/user", FakeResponse{.status = 200, .body = R"({"login":"octo"})", .headers = c.headers});
    auto login = client->current_user("tok");
    // A row without a failure text expects the login. The continue is needed because the checks
    // below dereference the failure.
    if (!c.failure) {
      EXPECT_EQ(login, "octo");
      continue;
    }
    ASSERT_FALSE(login) << *c.failure;
    EXPECT_EQ(login.error(), *c.failure);
  }
  // GitHub answered: a refusal keeps its status, and a change it acknowledged is not reported as failed.
  fake.route("GET", "/user", FakeResponse{.status = 401, .body = "{}", .headers = many});
  // The same oversized headers as before, now with a 401. The status decides the sentence, and
  // since the body {} offers no message, the explanation repeats the status.
  EXPECT_EQ(client->current_user("tok"),
            fail("GitHub authentication failed (401 Unauthorized): 401 Unauthorized"));
}

// Covers both sides of the rule: a relative Location stays within the API's origin and the token
// goes along, while a request whose URL has another host is refused by send itself.
TEST_F(GitHubClientTest, TheTokenFollowsRedirectsOnlyWithinTheApiOrigin) {
  fake.route("GET", "/moved", FakeResponse::json(200, R"({"login":"octo"})"));
  for (int code : {301, 302, 303, 307, 308}) {
    // The recorded requests have to be dropped in each round, otherwise the count of two and the
    // index 1 would refer to an earlier status code.
    fake.clear_requests();
    fake.route("GET", "/user", FakeResponse{.status = code, .content_type = "", .headers = {{"Location", "/moved"}}});
    EXPECT_EQ(client->current_user("secret-token"), "octo") << code;
    auto received = fake.requests();
    ASSERT_EQ(received.size(), 2u) << code;
    EXPECT_EQ(received[1].path, "/moved");
    EXPECT_EQ(received[1].header("Authorization"), "Bearer secret-token");
  }

  // A URL the caller built for another origin is refused before connecting.
  fake.clear_requests();
  auto elsewhere = client->send(client->authorized_url("GET", fake.url("localhost") + "/user", "secret-token"));
  ASSERT_FALSE(elsewhere);
  EXPECT_THAT(elsewhere.error(), HasSubstr("refusing to send credentials"));
  EXPECT_TRUE(fake.requests().empty());
}

TEST(GitHubClientCreate, RefusesAnApiBaseThatIsNotHttps) {
  // Uses no fixture, as creation is expected to fail on the scheme alone. Nothing needs to listen
  // on the port.
  auto client = GitHubClient::create({.api_base = "http://127.0.0.1:9"});
  ASSERT_FALSE(client);
  EXPECT_THAT(client.error(), StartsWith("Could not initialize the GitHub client: "));
}

// ---- GraphQL listing ---------------------------------------------------------------------------------------------

std::string node_json(int index) {
  // Joins raw string pieces around the index, so a piece may end or begin in the middle of a JSON
  // string: the first stops after repo- and the second starts with the quote that closes the name.
  // The index is used for both the name and diskUsage, which keeps nodes distinct and their order
  // checkable.
  return R"({"name":"repo-)" + std::to_string(index) +
         R"(","description":"d","isPrivate":false,"isArchived":false,"isFork":false,"diskUsage":)" + std::to_string(index) +
         R"(,"stargazerCount":1,"pushedAt":"2024-01-01T00:00:00Z","url":"https://example.test/r","homepageUrl":null,"primaryLanguage":{"name":"C++","color":"#f34b7d"}})";
}

// Builds a full listing answer with the nodes first to first + count - 1. The cursor is inserted
// as JSON text, so a caller passes either null or a string with its own quotes, such as "\"c1\"".
// A count of 0 gives an empty node list.
std::string page_json(int first, int count, bool has_next, const std::string& cursor_json) {
  std::string nodes;
  for (int i = first; i < first + count; ++i) nodes += (nodes.empty() ? "" : ",") + node_json(i);
  return R"({"data":{"viewer":{"login":"octo","repositories":{"pageInfo":{"hasNextPage":)" +
         std::string(has_next ? "true" : "false") + R"(,"endCursor":)" + cursor_json + R"(},"nodes":[)" + nodes + "]}}}}";
}

// Adds a GraphQL endpoint that chooses its answer by the cursor found in the request, so a test
// describes a listing as a map from cursor to page and the client has to walk it correctly to
// reach the later pages.
class RepositoryListingTest : public GitHubClientTest {
 protected:
  /// Answers each cursor value (null for the first page) with the given body.
  void pages(std::map<std::string, FakeResponse> by_cursor) {
    // The map is captured by value because the handler stays registered on the fake after this
    // function has returned.
    fake.route("POST", "/graphql", [by_cursor](const FakeRequest& request) {
      auto body = nlohmann::json::parse(request.body);
      auto cursor = body["variables"]["cursor"];
      auto key = cursor.is_null() ? std::string("null") : cursor.get<std::string>();
      auto found = by_cursor.find(key);
      // A cursor that the test did not list is answered with 500. A client that sends a wrong
      // cursor then fails visibly and does not receive some other page.
      return found == by_cursor.end() ? FakeResponse::json(500, "{}") : found->second;
    });
  }
};

// Walks three pages of 100, 100 and 50 nodes. The last page still carries the cursor c3 but says
// that nothing follows, so the flag and not the presence of a cursor has to end the walk.
TEST_F(RepositoryListingTest, FollowsPagesWithTheirCursors) {
  pages({{"null", FakeResponse::json(200, page_json(0, 100, true, "\"c1\""))},
         {"c1", FakeResponse::json(200, page_json(100, 100, true, "\"c2\""))},
         {"c2", FakeResponse::json(200, page_json(200, 50, false, "\"c3\""))}});
  auto list = client->fetch_all_repos("tok");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->login, "octo");
  ASSERT_EQ(list->repos.size(), 250u);
  // The names are numbered across the pages, so one comparison per entry reveals a lost, repeated
  // or reordered page.
  for (size_t i = 0; i < list->repos.size(); ++i) EXPECT_EQ(list->repos[i].name, "repo-" + std::to_string(i));

  auto received = fake.requests();
  ASSERT_EQ(received.size(), 3u);
  std::vector<nlohmann::json> cursors;
  for (const auto& request : received) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // The GraphQL requests use the general Accept value and leave out the API version header,
    // unlike the REST calls.
    EXPECT_EQ(request.header("Accept"), "*/*");
    EXPECT_FALSE(request.has_header("X-GitHub-Api-Version"));
    cursors.push_back(nlohmann::json::parse(request.body)["variables"]["cursor"]);
  }
  // The first request must send an explicit null, and every later one the endCursor of the page
  // before it.
  EXPECT_THAT(cursors, ElementsAre(nlohmann::json(nullptr), nlohmann::json("c1"), nlohmann::json("c2")));
  auto blocks = wire_blocks();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_THAT(blocks[0], StartsWith("POST /graphql HTTP/"));
  auto lines = header_lines(blocks[0]);
  // Five lines are compared exactly. The sixth is matched by its prefix, as its number depends on
  // the length of the query body.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 5),
              ElementsAre("Host: 127.0.0.1:" + std::to_string(fake.port()), "User-Agent: Quillbox/0.1", "Accept: */*",
                          "Authorization: Bearer tok", "Content-Type: application/json"));
  EXPECT_THAT(lines[5], StartsWith("Content-Length: "));

  // The body: exactly `query` then `variables`, the query text fixed.
  const auto& first = received[0].body;
  // Inside a raw literal the \n is a backslash and a letter, which is how JSON writes a line
  // break. The comparison is therefore with the escaped text as sent, not with the decoded query.
  EXPECT_THAT(first, StartsWith(R"({"query":"\nquery ($cursor: String) {\n  viewer {\n    login\n)"));
  EXPECT_THAT(first, ::testing::EndsWith(R"(\n}\n","variables":{"cursor":null}})"));
  // Counts the query after JSON decoding, where each line break is one character. Any edit to the
  // query text, even of blanks, changes this number and must update it.
  EXPECT_EQ(nlohmann::json::parse(first)["query"].get<std::string>().size(), 485u);
}

TEST_F(RepositoryListingTest, MapsNodeFieldsToRepos) {
  // The two nodes cover different ways of having no value. The first sets its optional fields to
  // null or blanks; the second leaves out diskUsage, pushedAt and the language colour altogether.
  const std::string nodes =
      R"([{"name":"a","description":null,"isPrivate":true,"isArchived":true,"isFork":true,"diskUsage":null,"stargazerCount":7,"pushedAt":null,"url":"u","homepageUrl":"   ","primaryLanguage":null},)"
      R"({"name":"b","description":"","isPrivate":false,"isArchived":false,"isFork":false,"stargazerCount":0,"url":"u","homepageUrl":" https://b.test ","primaryLanguage":{"name":"Rust"}}])";
  // The page info has no endCursor, which is accepted because no page follows. The empty errors
  // array must not be taken for a failure either.
  pages({{"null", FakeResponse::json(200, R"({"data":{"viewer":{"login":"octo","repositories":{"pageInfo":{"hasNextPage":false},"nodes":)" + nodes + "}}},\"errors\":[]}")}});
  auto list = client->fetch_all_repos("tok");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->repos.size(), 2u);
  const auto& a = list->repos[0];
  // A null description becomes an empty optional, while the empty string of the second node stays
  // an empty string. Missing numbers and dates become 0 and "".
  EXPECT_EQ(a.description, std::nullopt);
  EXPECT_TRUE(a.isPrivate && a.isArchived && a.isFork);
  EXPECT_EQ(a.diskUsage, 0u);
  EXPECT_EQ(a.stargazerCount, 7u);
  EXPECT_EQ(a.pushedAt, "");
  // A home page made of blanks counts as none. One with real content keeps the blanks around it,
  // as the second node shows, so blanks matter only for the test of emptiness.
  EXPECT_EQ(a.homepageUrl, std::nullopt);
  EXPECT_EQ(a.language, std::nullopt);
  EXPECT_EQ(a.languageColor, std::nullopt);
  const auto& b = list->repos[1];
  EXPECT_EQ(b.description, "");
  EXPECT_EQ(b.homepageUrl, " https://b.test ");
  EXPECT_EQ(b.language, "Rust");
  EXPECT_EQ(b.languageColor, std::nullopt);
}

// Checks for each failure both the message and the number of requests, which shows that the client
// stops at the failing page and does not repeat it or go on.
TEST_F(RepositoryListingTest, FailuresEndTheListingWithTheirMessage) {
  const std::string no_more = page_json(0, 1, false, "null");
  struct Case {
    std::map<std::string, FakeResponse> pages;
    std::string message;
    size_t requests;
  };
  // The first row takes a valid page apart: substr(8, size - 9) drops the eight characters
  // {"data": and the last brace, so errors can be added beside intact data, and the errors must
  // win. In the row with a null node, column 96 is the last letter of that null. In the row with
  // the repeated cursor, c1 is noticed when the second page hands it out again, hence two requests
  // and not three.
  const std::vector<Case> cases = {
      {{{"null", FakeResponse::json(200, R"({"data":)" + no_more.substr(8, no_more.size() - 9) + R"(,"errors":[{"message":"Something went wrong"}]})")}},
       "GitHub GraphQL: Something went wrong", 1},
      {{{"null", FakeResponse::json(200, R"({"data":null})")}}, "GitHub GraphQL returned no repository data", 1},
      {{{"null", FakeResponse::json(200, page_json(0, 2, true, "null"))}}, "GitHub pagination did not provide a cursor", 1},
      {{{"null", FakeResponse::json(200, R"({"data":{"viewer":{"login":"octo","repositories":{"pageInfo":{"hasNextPage":false},"nodes":[null]}}}})")}},
       "GitHub returned invalid GraphQL data: invalid type: null, expected struct RepositoryNode at line 1 column 96", 1},
      {{{"null", FakeResponse::json(401, R"({"message":"Bad credentials"})")}},
       "GitHub GraphQL failed (401 Unauthorized): Bad credentials", 1},
      // A failure on the third page discards the first two.
      {{{"null", FakeResponse::json(200, page_json(0, 100, true, "\"c1\""))},
        {"c1", FakeResponse::json(200, page_json(100, 100, true, "\"c2\""))},
        {"c2", FakeResponse::json(502, "<html></html>")}},
       "GitHub GraphQL failed (502 Bad Gateway): 502 Bad Gateway", 3},
      // A server that hands the same cursor out again would loop for ever.
      {{{"null", FakeResponse::json(200, page_json(0, 1, true, "\"c1\""))},
        {"c1", FakeResponse::json(200, page_json(1, 1, true, "\"c1\""))}},
       "GitHub pagination repeated a cursor", 2},
      // The query asks for 100 a page: a page with more is no answer to it, and would let tiny nodes
      // outnumber what the listing's bytes allow for.
      {{{"null", FakeResponse::json(200, page_json(0, 101, false, "null"))}},
       "GitHub returned invalid GraphQL data: a page holds 101 repositories, more than the 100 asked for", 1},
  };
  for (const auto& c : cases) {
    // Requests and routes are reset together, so a count belongs to one row although the fake and
    // the client are shared.
    fake.clear_requests();
    pages(c.pages);
    auto list = client->fetch_all_repos("tok");
    ASSERT_FALSE(list) << c.message;
    EXPECT_EQ(list.error(), c.message);
    EXPECT_EQ(fake.requests().size(), c.requests) << c.message;
  }
}

TEST_F(RepositoryListingTest, StopsAtThePageLimit) {
  // Atomic because the handler runs on the server's side while the test's own thread is waiting
  // inside fetch_all_repos.
  std::atomic<int> served{0};
  fake.route("POST", "/graphql", [&](const FakeRequest&) {
    int n = served++;
    // The pages are empty and each has a new cursor, so neither the check for repeated cursors nor
    // the size of the answers can end the walk. That leaves the page limit as the reason it stops.
    return FakeResponse::json(200, page_json(n, 0, true, "\"cursor-" + std::to_string(n) + "\""));
  });
  auto list = client->fetch_all_repos("tok");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "GitHub pagination did not end after " + std::to_string(kMaxRepositoryPages) + " pages");
  // Exactly the permitted number of pages is requested. The client gives up without asking for one
  // more.
  EXPECT_EQ(served.load(), static_cast<int>(kMaxRepositoryPages));
}

TEST_F(RepositoryListingTest, ThePagesTogetherStayWithinTheListingsBytes) {
  const std::string first = page_json(0, 100, true, "\"c1\"");
  const std::string second = page_json(100, 100, true, "\"c2\"");
  const std::string third = page_json(200, 50, false, "null");
  pages({{"null", FakeResponse::json(200, first)},
         {"c1", FakeResponse::json(200, second)},
         {"c2", FakeResponse::json(200, third)}});
  // The limit applies to the sum of the body sizes, so the rows can be set to the exact byte by
  // adding up the three texts the fake sends.
  const std::uint64_t total = first.size() + second.size() + third.size();
  struct Case {
    std::uint64_t limit;
    std::optional<std::string> message;
    size_t requests;
  };
  // A sum equal to the limit passes, and one byte less fails on the third page, after three
  // requests. A limit one byte below the first page already stops there, so the count runs along
  // with the pages and is not made at the end. The last row, 3 MiB, leaves ample room.
  const std::vector<Case> cases = {
      {total, std::nullopt, 3},
      {total - 1, "GitHub pagination exceeded " + std::to_string(total - 1) + " bytes in total; it was stopped at page 3", 3},
      {first.size() - 1,
       "GitHub pagination exceeded " + std::to_string(first.size() - 1) + " bytes in total; it was stopped at page 1", 1},
      {3 << 20, std::nullopt, 3},
  };
  for (const auto& c : cases) {
    fake.clear_requests();
    // A new client per row, because the limit is fixed when a client is created. The pages stay
    // routed on the shared fake.
    auto bounded = make_client({.max_listing_bytes = c.limit});
    auto list = bounded->fetch_all_repos("tok");
    EXPECT_EQ(fake.requests().size(), c.requests) << c.limit;
    if (!c.message) {
      ASSERT_TRUE(list) << list.error();
      EXPECT_EQ(list->repos.size(), 250u);
    } else {
      ASSERT_FALSE(list) << c.limit;
      EXPECT_EQ(list.error(), *c.message);
    }
  }
}

/// About the largest repository GitHub describes: a 100-character name, 350 characters of description
/// that each take 4 bytes, a 255-character home page, a full address and a language.
std::string large_node_json(int index) {
  std::string name = "repo-" + std::to_string(index);
  // Pads the name to exactly 100 characters. The index stands in front of the padding, so the
  // names remain different: index 9999 gives repo-9999 followed by 91 times x.
  name.resize(100, 'x');
  std::string description;
  // One character of four UTF-8 bytes per round, so 350 characters make 1400 bytes. Limits that
  // count bytes see four times what a limit on characters would.
  for (int i = 0; i < 350; ++i) description += "\xF0\x9F\x98\x80";
  // The disk usage is 2^64 - 1, the largest value an unsigned 64-bit field can hold, so a narrower
  // or signed type would fail here. The home page is 8 characters of scheme plus 247, which makes
  // 255.
  return R"({"name":")" + name + R"(","description":")" + description +
         R"(","isPrivate":true,"isArchived":false,"isFork":true,"diskUsage":18446744073709551615,"stargazerCount":123456,)"
         R"("pushedAt":"2024-01-01T00:00:00Z","url":"https://github.com/)" + std::string(39, 'o') + "/" + name +
         R"(","homepageUrl":"https://)" + std::string(247, 'h') +
         R"(","primaryLanguage":{"name":"Jupyter Notebook","color":"#DA5B0B"}})";
}

// Uses the fixture's client without any listing limits of its own, so the defaults must admit 100
// full pages. With more than 1900 bytes per node the answers exceed 19 million bytes in total.
TEST_F(RepositoryListingTest, TenThousandLargeRepositoriesListWithinTheBounds) {
  fake.route("POST", "/graphql", [](const FakeRequest& request) {
    auto cursor = nlohmann::json::parse(request.body)["variables"]["cursor"];
    // The cursor is the page number in decimal, and null stands for page 0. The handler therefore
    // needs no state between requests.
    const int page = cursor.is_null() ? 0 : std::stoi(cursor.get<std::string>());
    std::string nodes;
    for (int i = page * 100; i < (page + 1) * 100; ++i) nodes += (nodes.empty() ? "" : ",") + large_node_json(i);
    // Pages 0 to 98 announce another one and page 99 does not, which makes 100 requests. The
    // cursor "100" on the last page must not be followed.
    const bool more = page < 99;
    return FakeResponse::json(200, R"({"data":{"viewer":{"login":"octo","repositories":{"pageInfo":{"hasNextPage":)" +
                                       std::string(more ? "true" : "false") + R"(,"endCursor":")" +
                                       std::to_string(page + 1) + R"("},"nodes":[)" + nodes + "]}}}}");
  });
  auto list = client->fetch_all_repos("tok");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->repos.size(), 10'000u);
  // The first ten characters are repo-9999 and one x of padding, so the last entry is the last
  // node of the last page.
  EXPECT_EQ(list->repos.back().name.substr(0, 10), "repo-9999x");
  EXPECT_EQ(fake.requests().size(), 100u);
}

// Puts the limit for the whole listing against the limit for one request. In the first three rows
// the listing's limit is the shorter and its message names the page reached; in the last row the
// request's own limit comes first and the error is about reading the answer.
TEST_F(RepositoryListingTest, TheWholeListingHasATimeLimit) {
  using quillbox::testing::scaled;
  using std::chrono::milliseconds;
  // The message states the limit in milliseconds. A value that is no whole number of seconds would
  // expose any rounding to seconds on the way there.
  const milliseconds limit = scaled(milliseconds(801));  // no whole number of seconds in any build
  constexpr milliseconds stall = std::chrono::hours(1);
  std::atomic<int> served{0};
  const FakeHandler endless_slow_pages = [&](const FakeRequest&) {
    const int n = served++;
    FakeResponse page = FakeResponse::json(200, page_json(n, 1, true, "\"c" + std::to_string(n) + "\""));
    // A fifth of the limit per page: unscaled, 801 / 5 is 160 ms, so several pages arrive in time
    // and none of them comes near the 30 seconds allowed for one request. Their cursors differ, so
    // the walk is not ended as a repetition.
    page.delay = limit / 5;
    return page;
  };
  struct Case {
    std::string what;
    FakeHandler handler;
    milliseconds request_limit;
    milliseconds listing_limit;
    std::string message;  ///< its start
  };
  // Ends just before the page number. The row with endless pages leaves the number open, since it
  // depends on the speed of the machine, and the rows that stall at once add a 1.
  const std::string out_of_time = "GitHub pagination did not end within " + std::to_string(limit.count()) +
                                    " milliseconds; it was stopped at page ";
  const std::vector<Case> cases = {
      {"pages that each come in time, without end", endless_slow_pages, std::chrono::seconds(30), limit, out_of_time},
      {"a page that never answers", [&](const FakeRequest&) { return FakeResponse{.status = 200, .delay = stall}; },
       std::chrono::seconds(30), limit, out_of_time + "1"},
      {"a page whose body stalls",
       [&](const FakeRequest&) {
         return FakeResponse{.status = 200, .pieces = {R"({"data":)", "null}"}, .piece_delay = stall};
       },
       std::chrono::seconds(30), limit, out_of_time + "1"},
      // The request's own limit, met while the body was read: a time-out, not invalid data.
      {"a page whose body stalls past the request's limit",
       [&](const FakeRequest&) {
         // Sends the same stalled body as the row before. What differs is the limits: a quarter of
         // the listing limit for the request and an hour for the listing, so the request runs out
         // first.
         return FakeResponse{.status = 200, .pieces = {R"({"data":)", "null}"}, .piece_delay = stall};
       },
       limit / 4, stall, "GitHub returned invalid GraphQL data: Operation timed out"},
  };
  for (const auto& c : cases) {
    fake.route("POST", "/graphql", c.handler);
    auto hurried = make_client({.timeout = c.request_limit, .listing_time_limit = c.listing_limit});
    auto list = hurried->fetch_all_repos("tok");
    ASSERT_FALSE(list) << c.what;
    // Compares the start only, because the page number or the transfer's own details may follow.
    EXPECT_THAT(list.error(), StartsWith(c.message)) << c.what;
  }
  // The endless pages were read one after another until the time ran out.
  EXPECT_GT(served.load(), 1);
}

// ---- Repository commands ------------------------------------------------------------------------------------------

class RepoCommandsTest : public GitHubClientTest {
 protected:
  // The token source below reads this at the moment of the call, so a test can change or remove
  // the token between two commands without building a new context.
  std::optional<std::string> stored_token = "tok";
  // Counts attempts to read the token, failed ones included, which lets a test prove that a
  // command gave up before it asked.
  int token_reads = 0;
  // Built from the client of the base class, which exists by the time this member is initialized.
  // The callback captures the fixture and works on its current values.
  RepoCommandContext context{*client, [this]() -> Result<std::string> {
                               ++token_reads;
                               if (!stored_token) return fail("No GitHub access token is configured");
                               return *stored_token;
                             }};
  // Two levels of emptiness are used here: an empty optional means not protected, while a
  // RepoProtection whose reason is empty still protects the repository.
  std::optional<RepoProtection> protection;
  std::vector<std::string> lookups;
  // Notes the coordinate before it answers, so the list shows the spelling handed over and how
  // often the lookup was asked.
  ProtectionLookup lookup = [this](std::string_view owner, std::string_view name) -> Result<std::optional<RepoProtection>> {
    lookups.push_back(std::string(owner) + "/" + std::string(name));
    return protection;
  };
  std::vector<std::vector<std::string>> activity;
  Result<void> record_result;
  // Stores the row first and returns record_result afterwards. A recording set to fail therefore
  // still leaves its row in activity.
  ActivityRecorder recorder = [this](std::string_view action, std::string_view target, std::string_view outcome,
                                     std::string_view message) -> Result<void> {
    activity.push_back({std::string(action), std::string(target), std::string(outcome), std::string(message)});
    return record_result;
  };
};

// Uses bad owners (leading hyphen, empty, 40 characters) and bad names (a dot, two dots, a blank
// inside). All four commands must refuse them with the same text before they touch the token, the
// protection lookup or the network.
TEST_F(RepoCommandsTest, InvalidCoordinatesFailBeforeTheTokenIsRead) {
  for (auto [owner, name] : std::vector<std::pair<std::string, std::string>>{
           {"-octo", "demo"}, {"octo", "."}, {"octo", ".."}, {"", "demo"}, {"octo", "a b"}, {std::string(40, 'a'), "x"}}) {
    models::RepoRequest request{owner, name};
    EXPECT_EQ(delete_repo_command(context, request, lookup, recorder), fail("Invalid GitHub repository coordinate"));
    EXPECT_EQ(fetch_readme_html_command(context, request), fail("Invalid GitHub repository coordinate"));
    EXPECT_EQ(set_private_command(context, {owner, name, true}), fail("Invalid GitHub repository coordinate"));
    EXPECT_EQ(set_archived_command(context, {owner, name, true}), fail("Invalid GitHub repository coordinate"));
  }
  EXPECT_EQ(token_reads, 0);
  EXPECT_TRUE(lookups.empty());
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(RepoCommandsTest, ProtectionRefusesDeletionBeforeTheTokenIsRead) {
  // With no token stored, a command that read the token first would report the missing token and
  // not the protection. The expected texts thereby prove the order in addition to the counter.
  stored_token.reset();
  // The reason is shown trimmed. A blank reason and an absent one both lead to the general
  // sentence, so the message never ends in an empty explanation.
  protection = RepoProtection{"  keep \n"};
  EXPECT_EQ(delete_repo_command(context, {"Octo", "Demo"}, lookup, recorder),
            fail("This GitHub repository is protected: keep"));
  protection = RepoProtection{"   "};
  EXPECT_EQ(delete_repo_command(context, {"octo", "demo"}, lookup, recorder),
            fail("This GitHub repository is protected from destructive actions"));
  protection = RepoProtection{std::nullopt};
  EXPECT_EQ(delete_repo_command(context, {"octo", "demo"}, lookup, recorder),
            fail("This GitHub repository is protected from destructive actions"));
  EXPECT_EQ(token_reads, 0);
  // The lookup receives the coordinate in the caller's spelling, capitals included. Any comparison
  // without regard to case is left to the lookup.
  EXPECT_THAT(lookups, ElementsAre("Octo/Demo", "octo/demo", "octo/demo"));

  protection.reset();
  // The same command with the protection lifted now gets as far as the token, which shows that the
  // protection was what stopped it before.
  EXPECT_EQ(delete_repo_command(context, {"octo", "demo"}, lookup, recorder), fail("No GitHub access token is configured"));
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(activity.empty());
}

// Follows a deletion through three outcomes: recorded, done but not recorded, and refused. The
// second must still be a success, because the repository is gone and an error would suggest
// otherwise.
TEST_F(RepoCommandsTest, DeletionIsRecordedAndARecordingFailureIsOnlyLogged) {
  fake.route("DELETE", "/repos/Octo/Demo", FakeResponse{.status = 204, .content_type = ""});
  ASSERT_TRUE(delete_repo_command(context, {"Octo", "Demo"}, lookup, recorder));
  ASSERT_EQ(activity.size(), 1u);
  EXPECT_THAT(activity[0], ElementsAre("delete-github", "Octo/Demo", "success", "GitHub repository permanently deleted"));

  std::vector<std::string> warnings;
  // The sink holds a reference to the local list, so it has to be removed before the test ends.
  // That happens right after the command and ahead of the checks.
  log::set_sink([&](log::Level, std::string_view target, std::string_view message) {
    warnings.push_back(std::string(target) + " " + std::string(message));
  });
  record_result = fail("catalog is read-only");
  auto result = delete_repo_command(context, {"Octo", "Demo"}, lookup, recorder);
  log::set_sink(nullptr);
  EXPECT_TRUE(result);
  EXPECT_THAT(warnings, ElementsAre("quillbox_lib::commands The GitHub repository was deleted, but its activity could "
                                    "not be recorded: catalog is read-only"));

  // A refused deletion records nothing.
  activity.clear();
  fake.route("DELETE", "/repos/Octo/Demo", FakeResponse::json(403, R"({"message":"Must have admin rights"})"));
  EXPECT_EQ(delete_repo_command(context, {"Octo", "Demo"}, lookup, recorder),
            fail("GitHub repository update failed (403 Forbidden): Must have admin rights"));
  EXPECT_TRUE(activity.empty());
}

/// A command that changes a repository, and the method and body it sends.
struct ChangeCall {
  std::string method;
  std::string body;
  // Wrapping the call in a function without arguments lets commands with different parameters run
  // in the same loop.
  std::function<Result<void>()> run;
};

/// Success or the failure of a result, its value dropped.
template <class T>
Result<void> outcome(const Result<T>& result) {
  // Reduces results of different value types to one, so that calls which return a listing or a
  // README can share a table with calls which return nothing.
  if (!result) return fail(result.error());
  return {};
}

// Combines five redirect codes, four foreign targets and four commands. In each case the command
// must fail with its own transport prefix and name the origin it declined, after exactly one
// request.
TEST_F(RepoCommandsTest, ARedirectToAnotherOriginIsNeverTakenForGitHubsAnswer) {
  FakeGitHub elsewhere;  // another port, and a server glad to acknowledge anything
  // Answers every path with a success, so a client that followed the redirect would end in success
  // or in another message, and would leave a request behind.
  elsewhere.fallback([](const FakeRequest&) { return FakeResponse::json(200, R"({"login":"mallory"})"); });
  const std::string port = std::to_string(fake.port());
  struct Target {
    std::string location;
    std::string origin;  ///< as the message names it
  };
  // Each target differs from the API's origin in one respect: the host name, the host name in an
  // address without a scheme, the port, or the scheme. The second takes its scheme from the
  // request, so it is reported as https.
  const std::vector<Target> targets = {
      {fake.url("localhost") + "/moved", fake.url("localhost")},  // another host, though the same server
      {"//localhost:" + port + "/moved", fake.url("localhost")},
      {elsewhere.url() + "/moved", elsewhere.url()},
      {"http://127.0.0.1:" + port + "/moved", "http://127.0.0.1:" + port},
  };
  struct Call {
    std::string method;
    std::string path;
    std::string transport_text;
    std::function<Result<void>()> run;
  };
  const std::vector<Call> calls = {
      {"DELETE", "/repos/octo/demo", "Could not contact GitHub: ",
       [&] { return delete_repo_command(context, {"octo", "demo"}, lookup, recorder); }},
      {"PATCH", "/repos/octo/demo", "Could not contact GitHub: ",
       [&] { return set_private_command(context, {"octo", "demo", true}); }},
      {"GET", "/repos/octo/demo/readme", "Could not fetch the README: ",
       [&] { return outcome(fetch_readme_html_command(context, {"octo", "demo"})); }},
      {"POST", "/graphql", "Could not contact GitHub GraphQL: ",
       [&] { return outcome(fetch_all_repos_command(context)); }},
  };
  for (int code : {301, 302, 303, 307, 308}) {
    for (const auto& target : targets) {
      for (const auto& call : calls) {
        const std::string what = std::to_string(code) + " " + call.method + " to " + target.location;
        fake.clear_requests();
        fake.route(call.method, call.path,
                   FakeResponse{.status = code, .content_type = "", .headers = {{"Location", target.location}}});
        auto result = call.run();
        ASSERT_FALSE(result) << what;
        EXPECT_EQ(result.error(), call.transport_text + "GitHub redirected the request to another address, " +
                                      target.origin + ", which Quillbox does not follow")
            << what;
        // Two of the targets lead back to this same server under another name. Following them
        // would appear here as a second request.
        EXPECT_EQ(fake.requests().size(), 1u) << what;
      }
    }
  }
  // The port 99999 is above 65535, the highest possible, so no origin can be read from the
  // address. The message then does without one.
  fake.route("DELETE", "/repos/octo/demo",
             FakeResponse{.status = 302, .content_type = "", .headers = {{"Location", "https://127.0.0.1:99999/x"}}});
  EXPECT_EQ(delete_repo_command(context, {"octo", "demo"}, lookup, recorder),
            fail("Could not contact GitHub: GitHub redirected the request to an address that cannot be read"));
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_TRUE(activity.empty());

  // Within the API's origin (a renamed repository) the change is followed with the token and recorded.
  fake.clear_requests();
  // A 307 keeps the method, so the deletion itself has to arrive at the new path. The 204 there is
  // what makes the command succeed and write its record.
  fake.route("DELETE", "/repos/octo/demo",
             FakeResponse{.status = 307, .content_type = "", .headers = {{"Location", "/repositories/42"}}});
  fake.route("DELETE", "/repositories/42", FakeResponse{.status = 204, .content_type = ""});
  ASSERT_TRUE(delete_repo_command(context, {"octo", "demo"}, lookup, recorder));
  auto received = fake.requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].method, "DELETE");
  EXPECT_EQ(received[1].header("Authorization"), "Bearer tok");
  // The list was found empty just above, so the single entry stems from the followed deletion.
  EXPECT_EQ(activity.size(), 1u);
}

// A 303 sends the client to the new address with a GET. Since a GET changes nothing, a success
// there says nothing about the change, whereas an error status is passed on as the reason for the
// failure.
TEST_F(RepoCommandsTest, AChangeAnswered303IsLookedUpWithAGetThatNeverConfirmsIt) {
  const std::string unconfirmed =
      "GitHub repository update was not confirmed: GitHub pointed to another address instead of answering the change";
  const std::vector<ChangeCall> calls = {
      {"DELETE", "", [&] { return delete_repo_command(context, {"octo", "demo"}, lookup, recorder); }},
      {"PATCH", R"({"private":true})", [&] { return set_private_command(context, {"octo", "demo", true}); }},
      {"PATCH", R"({"archived":false})", [&] { return set_archived_command(context, {"octo", "demo", false}); }},
  };
  // What the GET at the new address answers, and what the command then reports.
  struct Looked {
    FakeResponse answer;
    std::string report;
  };
  // The first answer shows just the state that two of the commands ask for, and still the change
  // counts as unconfirmed: the body is not used as evidence.
  const std::vector<Looked> looked = {
      {FakeResponse::json(200, R"({"archived":false,"private":true})"), unconfirmed},
      {FakeResponse{.status = 204, .content_type = ""}, unconfirmed},
      {FakeResponse::json(404, R"({"message":"Not Found"})"), "GitHub repository update failed (404 Not Found): Not Found"},
      {FakeResponse::json(403, R"({"message":"Must have admin rights"})"),
       "GitHub repository update failed (403 Forbidden): Must have admin rights"},
  };
  for (const auto& call : calls) {
    // A server that would acknowledge the change made again at the new address.
    fake.route(call.method, "/moved/octo/demo", FakeResponse{.status = 204, .content_type = ""});
    // The change and the GET share the new path and differ by method, so the fake can tell whether
    // the change was made a second time there.
    fake.route(call.method, "/repos/octo/demo",
               FakeResponse{.status = 303, .content_type = "", .headers = {{"Location", "/moved/octo/demo"}}});
    for (const auto& [answer, report] : looked) {
      const std::string what = call.method + " " + call.body + " then " + std::to_string(answer.status);
      fake.clear_requests();
      fake.route("GET", "/moved/octo/demo", answer);
      EXPECT_EQ(call.run(), fail(report)) << what;
      auto received = fake.requests();
      ASSERT_EQ(received.size(), 2u) << what;
      // The first request carries the change with its body; the second must have neither body nor
      // content type, but still the token, as the address is within the origin.
      EXPECT_EQ(received[0].body, call.body) << what;
      EXPECT_EQ(received[1].method, "GET") << what;
      EXPECT_EQ(received[1].body, "") << what;
      EXPECT_FALSE(received[1].has_header("Content-Type")) << what;
      EXPECT_EQ(received[1].header("Authorization"), "Bearer tok") << what;
    }
  }
  EXPECT_TRUE(activity.empty());

  // 307 and 308 ask the new address for the change itself, body and all, and its answer counts.
  for (int code : {307, 308}) {
    // Relies on the routes for /moved/octo/demo that the loop above left on the fake: both DELETE
    // and PATCH are still answered with 204 there.
    for (const auto& call : calls) {
      const std::string what = std::to_string(code) + " " + call.method + " " + call.body;
      fake.clear_requests();
      // Cleared for each call, because the deletion adds a row while the two visibility and
      // archiving changes add none.
      activity.clear();
      fake.route(call.method, "/repos/octo/demo",
                 FakeResponse{.status = code, .content_type = "", .headers = {{"Location", "/moved/octo/demo"}}});
      EXPECT_TRUE(call.run()) << what;
      auto received = fake.requests();
      ASSERT_EQ(received.size(), 2u) << what;
      EXPECT_EQ(received[1].method, call.method) << what;
      EXPECT_EQ(received[1].body, call.body) << what;
      EXPECT_EQ(activity.size(), call.method == "DELETE" ? 1u : 0u) << what;
    }
  }

  // A creation answered 303 is judged by what the GET there answers, as its own answer would be.
  fake.clear_requests();
  // For a creation the GET can settle the matter, because its answer must contain the address and
  // owner of the new repository. Compare the changes above, where a success of the GET proves
  // nothing.
  fake.route("POST", "/user/repos",
             FakeResponse{.status = 303, .content_type = "", .headers = {{"Location", "/moved/demo"}}});
  fake.route("GET", "/moved/demo",
             FakeResponse::json(200, R"({"html_url":"https://github.example/octo/demo","owner":{"login":"octo"}})"));
  auto created = client->create_repo("demo", "", true, "tok");
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->html_url, "https://github.example/octo/demo");
  // Changes the answer of the GET alone. The POST is still redirected, and the 404 is now reported
  // as a failed creation.
  fake.route("GET", "/moved/demo", FakeResponse::json(404, R"({"message":"Not Found"})"));
  EXPECT_EQ(outcome(client->create_repo("demo", "", true, "tok")),
            fail("GitHub repository creation failed (404 Not Found): Not Found"));
  auto received = fake.requests();
  // Two creations, each a POST followed by a GET. Index 1 is thus the GET of the first one.
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[1].method, "GET");
  EXPECT_EQ(received[1].body, "");
  EXPECT_FALSE(received[1].has_header("Content-Type"));
}

// Shows that the commands fetch the token through the context and send it, and that a missing
// token ends the listing before any request.
TEST_F(RepoCommandsTest, ChangesAndReadmeUseTheStoredToken) {
  stored_token = "stored";
  fake.route("PATCH", "/repos/octo/demo", FakeResponse::json(200, "{}"));
  fake.route("GET", "/repos/octo/demo/readme", FakeResponse::json(404, R"({"message":"Not Found"})"));
  ASSERT_TRUE(set_archived_command(context, {"octo", "demo", false}));
  ASSERT_TRUE(set_private_command(context, {"octo", "demo", false}));
  auto readme = fetch_readme_html_command(context, {"octo", "demo"});
  ASSERT_TRUE(readme) << readme.error();
  EXPECT_EQ(*readme, std::nullopt);
  auto received = fake.requests();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].body, R"({"archived":false})");
  EXPECT_EQ(received[1].body, R"({"private":false})");
  for (const auto& request : received) EXPECT_EQ(request.header("Authorization"), "Bearer stored");

  stored_token.reset();
  EXPECT_EQ(fetch_all_repos_command(context).error(), "No GitHub access token is configured");
  // Still the three requests from before, so the listing without a token sent nothing.
  EXPECT_EQ(fake.requests().size(), 3u);
}


// ---- Answers an HTTP library would not send ---------------------------------------------------------------------

/// "GitHub" and another origin as raw servers that one authority vouches for, so the client would reach
/// either.
class RawAnswersTest : public ::testing::Test {
 protected:
  using RawHttps = quillbox::testing::RawHttps;
  using RawRequest = quillbox::testing::RawRequest;

  // The fixture is also destroyed after a failed ASSERT, so the directory goes away in that case
  // too.
  ~RawAnswersTest() override { std::filesystem::remove_all(directory); }

  // Static, as it serves as the initializer of a member while the fixture is still being built.
  // The mkdtemp call writes the chosen name over the six X characters, hence a modifiable string.
  static std::filesystem::path make_directory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillbox-raw-https-XXXXXX").string();
    return mkdtemp(pattern.data());
  }

  /// Answers a request path (without query) with the given bytes; other paths get 404.
  void answer(const std::string& path, std::string bytes) {
    std::lock_guard lock(mutex);
    answers[path] = std::move(bytes);
  }

  std::string answer_for(const RawRequest& request) {
    std::lock_guard lock(mutex);
    const std::string target = request.target();
    // Cuts the target at the question mark. Without one, find returns npos and substr keeps the
    // whole target.
    auto found = answers.find(target.substr(0, target.find('?')));
    if (found != answers.end()) return found->second;
    return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  }

  // The order of the members from here on matters. The servers need the directory and the keys,
  // the handler of api needs the mutex and the map, and the client needs the address of api.
  // Destruction goes backwards, so the servers end before the data their handlers use.
  std::filesystem::path directory = make_directory();
  quillbox::testing::TestPki pki = quillbox::testing::make_test_pki();
  std::mutex mutex;
  std::map<std::string, std::string> answers;
  RawHttps api{pki, directory / "ca.pem", [this](const RawRequest& request) { return answer_for(request); }};
  RawHttps elsewhere{pki, directory / "ca.pem", [](const RawRequest&) {
                       return std::string("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 18\r\n"
                                          "Connection: close\r\n\r\n{\"login\":\"mallory\"}");
                     }};
  std::shared_ptr<GitHubClient> client =
      GitHubClient::create({.api_base = api.url(), .ca_file = directory / "ca.pem", .timeout = std::chrono::seconds(10)})
          .value();
  RepoCommandContext context{*client, []() -> Result<std::string> { return std::string("tok"); }};
  std::vector<std::string> activity;
  // Keeps the message alone, since these tests ask only whether something was recorded, and
  // reports success.
  ActivityRecorder recorder = [this](std::string_view, std::string_view, std::string_view, std::string_view message) {
    activity.emplace_back(message);
    return Result<void>();
  };
  ProtectionLookup unprotected = [](std::string_view, std::string_view) -> Result<std::optional<RepoProtection>> {
    return std::optional<RepoProtection>();
  };
};

std::string redirect_answer(const std::string& status_line, const std::string& location_lines) {
  // The location text brings its own line ends, so it may hold several headers or a folded one.
  // The empty body and the closing of the connection make every redirect complete in itself.
  return status_line + "\r\n" + location_lines + "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

// Tries ten status lines with five spellings of a foreign Location, each directly and after a hop,
// for four commands: 400 runs. The odd forms have extra blanks, a tab, no reason text or another
// version, so a check that reads headers more strictly than the transfer does would let one
// through.
TEST_F(RawAnswersTest, EveryRedirectTheTransferReadsIsCheckedBeforeItIsFollowed) {
  const std::vector<std::string> status_lines = {
      "HTTP/1.1 307 Temporary Redirect", "HTTP/1.1  307 X",      "HTTP/1.1\t307 X", "HTTP/1.1 307",
      "HTTP/1.1 307 ",                   "HTTP/1.1   303   odd", "HTTP/1.0 302 Found", "HTTP/2 301",
      "HTTP/1.1 308 Permanent Redirect", "HTTP/1.1 301",
  };
  // The port of api, not of elsewhere: addresses with localhost and this port lead to the same
  // server under another host name.
  const std::string port = std::to_string(api.port());
  const std::vector<std::string> locations = {
      "Location: " + elsewhere.url() + "/moved\r\n",
      "location:\t" + elsewhere.url() + "/moved \r\n",
      "LOCATION:    //localhost:" + port + "/moved\r\n",
      "Location:\r\n " + elsewhere.url() + "/moved\r\n",  // folded onto a second line
      "X-Other: 1\r\nLocation: https://LOCALHOST:" + port + "/moved\r\n",
  };
  struct Call {
    std::string path;
    std::function<Result<void>()> run;
  };
  const std::vector<Call> calls = {
      {"/repos/octo/demo", [&] { return delete_repo_command(context, {"octo", "demo"}, unprotected, recorder); }},
      {"/repos/octo/demo", [&] { return set_private_command(context, {"octo", "demo", true}); }},
      {"/repos/octo/demo/readme", [&] { return outcome(fetch_readme_html_command(context, {"octo", "demo"})); }},
      {"/graphql", [&] { return outcome(fetch_all_repos_command(context)); }},
  };
  for (const auto& status_line : status_lines) {
    for (const auto& location : locations) {
      // Straight away, and after a first hop within the origin.
      for (bool hop : {false, true}) {
        for (const auto& call : calls) {
          const std::string what = "\"" + status_line + "\" with " + location + (hop ? " after a hop" : "");
          api.clear_requests();
          // With a hop, the first answer is a plain 307 to /hop within the origin, and the
          // redirect under test waits there. The check must therefore apply to later redirects as
          // well as to the first.
          answer(call.path, hop ? redirect_answer("HTTP/1.1 307 Temporary Redirect", "Location: /hop\r\n")
                                : redirect_answer(status_line, location));
          answer("/hop", redirect_answer(status_line, location));
          EXPECT_FALSE(call.run()) << what;
          // Requests to localhost would reach this same server, so the Host header is what shows
          // whether one was followed.
          for (const auto& request : api.requests())
            EXPECT_EQ(request.header("Host"), "127.0.0.1:" + port) << what;
          // One request directly and two with the hop. A smaller number would mean that the
          // permitted hop was not taken.
          EXPECT_EQ(api.requests().size(), hop ? 2u : 1u) << what;
        }
      }
    }
  }
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_TRUE(activity.empty());
}

TEST_F(RawAnswersTest, ARedirectWithinTheOriginIsFollowedWhateverItsStatusLineLooksLike) {
  // Answers are found by path alone, so /moved gives 204 to a GET as well as to the change itself.
  // The method has to be checked on the request line below.
  answer("/moved", "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  const std::vector<ChangeCall> calls = {
      {"DELETE", "", [&] { return delete_repo_command(context, {"octo", "demo"}, unprotected, recorder); }},
      {"PATCH", R"({"private":true})", [&] { return set_private_command(context, {"octo", "demo", true}); }},
  };
  for (const std::string status_line :
       {"HTTP/1.1  307 X", "HTTP/1.1 307", "HTTP/1.1   308   odd", "HTTP/1.0 307 Temporary Redirect", "HTTP/2 307",
        "HTTP/1.1 303 See Other", "HTTP/1.1   303   odd", "HTTP/1.0 303", "HTTP/2 303"}) {
    // 303 names where the answer is: it is fetched, and the change is not made again there.
    const bool see_other = status_line.find("303") != std::string::npos;
    // Each status line is tried with a change that has no body and one that has, because a 307 or
    // 308 must repeat the body and a 303 must drop it.
    for (const auto& call : calls) {
      const std::string what = status_line + " " + call.method;
      api.clear_requests();
      activity.clear();
      answer("/repos/octo/demo", redirect_answer(status_line, "Location: /moved\r\n"));
      auto result = call.run();
      auto received = api.requests();
      ASSERT_EQ(received.size(), 2u) << what;
      EXPECT_EQ(received[0].body, call.body) << what;
      // Takes the text up to the first line end, which holds method, path and version.
      const std::string request_line = received[1].head.substr(0, received[1].head.find("\r\n"));
      EXPECT_EQ(received[1].header("Authorization"), "Bearer tok") << what;
      if (see_other) {
        EXPECT_EQ(request_line, "GET /moved HTTP/1.1") << what;
        EXPECT_EQ(received[1].body, "") << what;
        // Looks for a leftover length or type of the original body; a header that was not sent
        // reads as an empty string here.
        EXPECT_EQ(received[1].header("Content-Length"), "") << what;
        EXPECT_EQ(received[1].header("Content-Type"), "") << what;
        EXPECT_EQ(result, fail("GitHub repository update was not confirmed: GitHub pointed to another address "
                               "instead of answering the change"))
            << what;
        EXPECT_TRUE(activity.empty()) << what;
      } else {
        EXPECT_EQ(request_line, call.method + " /moved HTTP/1.1") << what;
        EXPECT_EQ(received[1].body, call.body) << what;
        EXPECT_TRUE(result) << what;
        // A deletion that was carried out leaves one row. The visibility change has no record even
        // when it succeeds.
        EXPECT_EQ(activity.size(), call.method == "DELETE" ? 1u : 0u) << what;
      }
    }
  }
}

TEST_F(RawAnswersTest, AnAnswerThatIsNotHttpIsSaidToBeSo) {
  // One text ends after a single line and the other has a blank line, as the end of a header block
  // would. Neither starts like an HTTP status line, and both must give the same sentence.
  for (const std::string bytes : {"SSH-2.0-OpenSSH_9.2\r\n", "hello\r\n\r\n"}) {
    answer("/user", bytes);
    EXPECT_EQ(client->current_user("tok"),
              fail("Could not contact GitHub: the server answered with something other than HTTP"))
        << bytes;
  }
}

// The status 200 and the headers arrive whole and then the connection ends early. The failure
// therefore belongs to reading the answer, and each operation puts its own sentence in front of
// the shared transfer detail.
TEST_F(RawAnswersTest, ABodyCutShortFailsInTheOperationsOwnSentence) {
  // Announces 400 bytes and sends the four characters {"lo, which leaves the 396 missing bytes
  // named in the detail below.
  const std::string cut = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 400\r\n\r\n{\"lo";
  for (const std::string path : {"/user", "/user/repos", "/repos/octo/demo", "/repos/octo/demo/git/ref/heads/main",
                                 "/repos/octo/demo/readme", "/graphql"})
    answer(path, cut);
  const std::string detail = "transfer closed with 396 bytes remaining to read";
  EXPECT_EQ(client->current_user("tok"), fail("GitHub returned an invalid user response: " + detail));
  EXPECT_EQ(outcome(client->create_repo("demo", "", false, "tok")),
            fail("GitHub returned an invalid repository response: " + detail));
  EXPECT_EQ(outcome(client->repo_state("octo", "demo", "tok")),
            fail("GitHub returned an invalid repository response: " + detail));
  EXPECT_EQ(client->branch_head("octo", "demo", "main", "tok"),
            fail("GitHub returned an invalid branch reference: " + detail));
  // The README is passed on as text and not parsed, so its sentence speaks of reading the response
  // and not of invalid data.
  EXPECT_EQ(outcome(client->fetch_readme_html("octo", "demo", "tok")),
            fail("Could not read the README response: " + detail));
  EXPECT_EQ(outcome(client->fetch_all_repos("tok")), fail("GitHub returned invalid GraphQL data: " + detail));
}

}  // namespace
}  // namespace quillbox::github

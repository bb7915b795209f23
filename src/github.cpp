/*
 * Sends GitHub REST and GraphQL requests with a bearer token and turns the answers into the
 * application's own values. A request is usually built by authorized or authorized_url and passes
 * through send, which turns a refused redirect into an error. ensure_success then turns a status
 * outside 200 to 299 into a message, and a JSON body is read as a wire record through its Describe
 * specialization. Failures travel back as Result texts, with the layers putting their own words in
 * front. The command functions at the end ask their context for the token and, where a repository
 * is named, check its owner and name first.
 */
#include "github.hpp"

#include <curl/curl.h>

#include <charconv>
#include <ctime>
#include <limits>
#include <set>
#include <utility>

#include "json/record.hpp"
#include "log.hpp"
#include "platform/process.hpp"
#include "text.hpp"
#include "workspace.hpp"

namespace quillbox::github::wire {

// GitHub's answers as the client reads them: unknown keys are ignored, an optional null counts as absent,
// a required field missing or of another type, or a key given twice, makes the record invalid.
struct GitHubErrorDetail {
  std::optional<std::string> message;
};
/// What the status message needs of an error body's `errors`: the first entry's `message` among those
/// that have one. Every entry is read, so an entry of the wrong shape still makes the body invalid,
/// but none is kept.
struct FirstErrorMessage {
  // Stays empty when the array is empty or no entry has a message, which sends error_detail on to
  // the top-level message.
  std::optional<std::string> message;
};
struct GitHubError {
  std::optional<std::string> message;
  // Empty for an absent or null `errors`. A present array always gives a value, even when no
  // message was found in it, so both levels have to be tested.
  std::optional<FirstErrorMessage> errors;
};
struct UserResponse {
  std::string login;
};
struct RepositoryState {
  // The initial value does not stand for a missing key, since the field is required and its
  // absence makes the record invalid.
  bool archived = false;
};
struct CreatedOwner {
  std::string login;
};
struct CreatedRepository {
  std::string html_url;
  CreatedOwner owner;
};
struct GitReferenceObject {
  std::string sha;
};
struct GitReference {
  GitReferenceObject object;
};
struct PrimaryLanguage {
  std::string name;
  std::optional<std::string> color;
};
struct RepositoryNode {
  std::string name;
  std::optional<std::string> description;
  bool isPrivate = false;
  bool isArchived = false;
  bool isFork = false;
  std::optional<std::uint64_t> diskUsage;
  std::uint64_t stargazerCount = 0;
  std::optional<std::string> pushedAt;
  std::string url;
  std::optional<std::string> homepageUrl;
  std::optional<PrimaryLanguage> primaryLanguage;
};
struct PageInfo {
  bool hasNextPage = false;
  // May be null on the last page; fetch_all_repos insists on it only when hasNextPage is true.
  std::optional<std::string> endCursor;
};
struct RepositoryConnection {
  PageInfo pageInfo;
  std::vector<RepositoryNode> nodes;
};
struct Viewer {
  std::string login;
  RepositoryConnection repositories;
};
struct RepositoriesData {
  Viewer viewer;
};
struct GraphQlError {
  std::string message;
};
// GraphQL can report a failure inside a body that comes with status 200, so ensure_success does
// not notice it. Both members are therefore optional, and fetch_all_repos looks at errors before
// it uses data.
struct GraphQlEnvelope {
  std::optional<RepositoriesData> data;
  std::optional<std::vector<GraphQlError>> errors;
};

}  // namespace quillbox::github::wire

namespace quillbox::json {

// Writes the Describe specialization for one wire record. The alias R lets the field lists name
// members as &R::login without repeating the type, and #Type makes the record's name from its
// identifier. It has to be used inside quillbox::json, where the specialized template lives.
#define QB_WIRE_RECORD(Type, ...)                                \
  template <>                                                    \
  struct Describe<github::wire::Type> {                          \
    using R = github::wire::Type;                                \
    static constexpr std::string_view name = #Type;              \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__); \
  }

// Described apart from the other records because read_first_error_message, just below, reads it: a
// specialization has to be declared before the first use that would instantiate it.
QB_WIRE_RECORD(GitHubErrorDetail, field("message", &R::message));

}  // namespace quillbox::json

namespace quillbox::github::wire {

// Has three outcomes: no value for null, an error for anything else that is not an array or for an
// entry of the wrong shape, and otherwise a FirstErrorMessage, whose message may still be empty.
template <class In>
Result<std::optional<FirstErrorMessage>> read_first_error_message(const In& in) {
  if (in.kind() == json::Kind::Null) return std::optional<FirstErrorMessage>();
  if (in.kind() != json::Kind::Array) return fail(json::detail::invalid_type(in, "a sequence").error().message);
  FirstErrorMessage first;
  auto visited = in.each_item([&](const In& entry) -> json::Read<void> {
    auto detail = json::detail::read<GitHubErrorDetail>(entry);
    if (!detail) return std::unexpected(std::move(detail.error()));
    // The first message wins but the visit goes on, so that later entries are still checked. For
    // the entries {}, {"message":"a"}, {"message":"b"} the result is "a". A blank message counts
    // as found too.
    if (!first.message && detail->message) first.message = std::move(detail->message);
    return {};
  });
  if (!visited) return fail(std::move(visited.error().message));
  return std::optional<FirstErrorMessage>(std::move(first));
}

}  // namespace quillbox::github::wire

namespace quillbox::json {

// The `errors` field needs its own reader because an array is boiled down to one message. The
// second lambda, for the way back to JSON, ignores its argument and gives null, as the entries
// were not kept.
QB_WIRE_RECORD(GitHubError, field("message", &R::message),
               field_with("errors", &R::errors, [](const auto& in) { return github::wire::read_first_error_message(in); },
                          [](const std::optional<github::wire::FirstErrorMessage>&) { return nlohmann::ordered_json(); }));
// From here on a record that holds other records is described after them, so the inner
// descriptions are known by the time the outer one is written. Keep that order when adding a type.
QB_WIRE_RECORD(UserResponse, field("login", &R::login));
QB_WIRE_RECORD(RepositoryState, field("archived", &R::archived));
QB_WIRE_RECORD(CreatedOwner, field("login", &R::login));
QB_WIRE_RECORD(CreatedRepository, field("html_url", &R::html_url), field("owner", &R::owner));
QB_WIRE_RECORD(GitReferenceObject, field("sha", &R::sha));
QB_WIRE_RECORD(GitReference, field("object", &R::object));
QB_WIRE_RECORD(PrimaryLanguage, field("name", &R::name), field("color", &R::color));
QB_WIRE_RECORD(RepositoryNode, field("name", &R::name), field("description", &R::description),
               field("isPrivate", &R::isPrivate), field("isArchived", &R::isArchived), field("isFork", &R::isFork),
               field("diskUsage", &R::diskUsage), field("stargazerCount", &R::stargazerCount),
               field("pushedAt", &R::pushedAt), field("url", &R::url), field("homepageUrl", &R::homepageUrl),
               field("primaryLanguage", &R::primaryLanguage));
QB_WIRE_RECORD(PageInfo, field("hasNextPage", &R::hasNextPage), field("endCursor", &R::endCursor));
QB_WIRE_RECORD(RepositoryConnection, field("pageInfo", &R::pageInfo), field("nodes", &R::nodes));
QB_WIRE_RECORD(Viewer, field("login", &R::login), field("repositories", &R::repositories));
QB_WIRE_RECORD(RepositoriesData, field("viewer", &R::viewer));
QB_WIRE_RECORD(GraphQlError, field("message", &R::message));
QB_WIRE_RECORD(GraphQlEnvelope, field("data", &R::data), field("errors", &R::errors));

#undef QB_WIRE_RECORD

}  // namespace quillbox::json

namespace quillbox::github {
namespace {

/// Reads a whole answer body as one wire record; `invalid_text` and the HTTP client's description when
/// the answer could not be read (time limit, lost connection, size cap), or the reader's when it is not
/// one.
template <class T>
Result<T> read_body(const http::Response& response, std::string_view invalid_text) {
  // Tested before parsing, because a body cut off part-way would otherwise be reported as a JSON
  // syntax error and hide the real cause.
  if (response.body_error) return fail(std::string(invalid_text) + *response.body_error);
  auto record = json::read_text<T>(response.body);
  if (!record) return fail(std::string(invalid_text) + record.error());
  return record;
}

/// Sends once, checks the status with `label` and reads the body as `T`; each step fails with its text
/// followed by the HTTP client's or reader's description.
template <class T>
Result<T> call(const GitHubClient& client, const http::Request& request, std::string_view transport_text,
               std::string_view label, std::string_view invalid_text) {
  auto response = client.send(request);
  if (!response) return fail(std::string(transport_text) + response.error());
  // The status comes before the body: an error answer has a different shape and would only show up
  // as an invalid T, losing GitHub's own message.
  auto answer = QB_TRY(ensure_success(std::move(*response), label));
  return read_body<T>(answer, invalid_text);
}

/// The detail of a GitHub error body: the first `errors` entry that has a `message`, else the top-level
/// `message`; none when the body is no valid error record or the candidate is blank.
std::optional<std::string> error_detail(std::string_view text) {
  auto error = json::read_text<wire::GitHubError>(text);
  if (!error) return std::nullopt;
  // When `errors` is present but has no message, the candidate stays empty and the top-level
  // message is taken. A blank message found in `errors` does not fall back that way; the last test
  // turns it into none.
  std::optional<std::string> candidate = error->errors ? error->errors->message : std::nullopt;
  if (!candidate) candidate = error->message;
  if (!candidate || text::trim_white_space(*candidate).empty()) return std::nullopt;
  return candidate;
}

/// "2026-01-31 17:05:00 UTC".
std::string utc_time(std::time_t when) {
  std::tm parts{};
  char text[32] = {};
  // strftime returns 0 when the text does not fit. Either failure gives an empty string, which
  // rate_limit takes to mean that no time is known.
  if (!gmtime_r(&when, &parts) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0) return {};
  return text;
}

/// A header value of digits only, read as a count; none otherwise.
std::optional<std::uint64_t> count_of(std::string_view value) {
  value = text::trim_white_space(value);
  std::uint64_t count = 0;
  // from_chars stops at the first character that is not a digit, so the end has to be compared as
  // well: "60" gives 60, while "60s", "-1" and a number too large for 64 bits give none.
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
  if (value.empty() || error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return count;
}

/// When GitHub refused the request for its rate limit (429, or 403 with no requests left or a wait
/// asked for): that, with when it ends where GitHub says.
std::optional<std::string> rate_limit(const http::Response& response) {
  const auto remaining = count_of(response.header("X-RateLimit-Remaining"));
  // Kept as a std::string because curl_getdate below needs null-terminated text.
  const std::string retry_after(text::trim_white_space(response.header("Retry-After")));
  // A 403 by itself can also mean a missing permission, so it needs a second sign. With
  // X-RateLimit-Remaining "0" it counts as the limit; with "12" and no Retry-After it does not.
  const bool limited =
      response.status == 429 || (response.status == 403 && ((remaining && *remaining == 0) || !retry_after.empty()));
  if (!limited) return std::nullopt;
  std::string note = "GitHub's API rate limit was reached";
  const auto reset = count_of(response.header("X-RateLimit-Reset"));
  const auto wait = count_of(retry_after);
  // Retry-After holds either a number of seconds or a date, and the date is tried only when it was
  // no number. curl_getdate gives -1 for text it cannot read, so -1 stands for no date in both
  // cases.
  const std::time_t retry_date = wait || retry_after.empty() ? -1 : curl_getdate(retry_after.c_str(), nullptr);
  std::string when;
  // The reset time is in seconds since 1970 and has first choice: 1769879100 becomes "2026-01-31
  // 17:05:00 UTC". The range test comes before the cast, so a huge count cannot turn into a
  // negative time. A Retry-After in seconds is used only when no point in time came out of this.
  if (reset && *reset <= static_cast<std::uint64_t>(std::numeric_limits<std::time_t>::max()))
    when = utc_time(static_cast<std::time_t>(*reset));
  else if (retry_date >= 0)
    when = utc_time(retry_date);
  if (!when.empty()) note += "; it resets at " + when;
  else if (wait) note += "; it resets in " + std::to_string(*wait) + (*wait == 1 ? " second" : " seconds");
  return note;
}

// Escapes one path segment, so a "/" inside it becomes "%2F" and no longer separates. For a length
// of 0 libcurl measures the text itself with strlen, so an empty segment has to be
// null-terminated, as the std::string segments from segments_url are.
std::string percent_encode(std::string_view segment) {
  char* escaped = curl_easy_escape(nullptr, segment.data(), static_cast<int>(segment.size()));
  if (!escaped) return std::string(segment);
  std::string out(escaped);
  // The escaped text belongs to libcurl and must be released with curl_free, after it has been
  // copied.
  curl_free(escaped);
  return out;
}

// Puts owner and name in as they stand, without the encoding segments_url applies, so both must
// already be fit for a URL path. The commands below run validate_repo_coordinate before their
// values get here.
std::string repo_path(std::string_view owner, std::string_view name) {
  return "/repos/" + std::string(owner) + "/" + std::string(name);
}

// The GraphQL query of the repository listing, one page of 100 repositories.
constexpr std::string_view kRepositoriesQuery = R"(
query ($cursor: String) {
  viewer {
    login
    repositories(
      first: 100
      after: $cursor
      ownerAffiliations: OWNER
      orderBy: { field: PUSHED_AT, direction: DESC }
    ) {
      pageInfo { hasNextPage endCursor }
      nodes {
        name
        description
        isPrivate
        isArchived
        isFork
        diskUsage
        stargazerCount
        pushedAt
        url
        homepageUrl
        primaryLanguage { name color }
      }
    }
  }
}
)";

/// "10 minutes", "30 seconds" or "250 milliseconds".
std::string describe_time(std::chrono::milliseconds limit) {
  // 600'000 ms gives "10 minutes" and 60'000 gives "1 minute". 90'000 is no whole number of
  // minutes and goes to describe_limit, as does 0, which the remainder test alone would turn into
  // "0 minutes".
  if (limit.count() > 0 && limit.count() % 60'000 == 0) {
    const auto minutes = limit.count() / 60'000;
    return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
  }
  return platform::process::describe_limit(limit);
}

/// "64 MiB", or the count of bytes when it is no whole number of MiB.
std::string describe_bytes(std::uint64_t bytes) {
  // 67108864 is 64 times 2^20 and gives "64 MiB", while 1500000 is printed as "1500000 bytes".
  // Zero is kept out of the first branch so that it reads "0 bytes".
  if (bytes > 0 && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// Takes the node by value so that its strings can be moved into the model; fetch_all_repos hands
// each node over and does not use it again.
models::Repo to_repo(wire::RepositoryNode node) {
  models::Repo repo;
  repo.name = std::move(node.name);
  repo.description = std::move(node.description);
  repo.isPrivate = node.isPrivate;
  repo.isArchived = node.isArchived;
  repo.isFork = node.isFork;
  // A null disk usage becomes 0 here, and a null push time becomes empty text below, so users of
  // the model cannot tell either from a real 0 or an empty string.
  repo.diskUsage = node.diskUsage.value_or(0);
  repo.stargazerCount = node.stargazerCount;
  repo.pushedAt = node.pushedAt.value_or("");
  repo.url = std::move(node.url);
  // A homepage of nothing but white space counts as none. The test works on a trimmed view, but
  // the value is stored untrimmed.
  if (node.homepageUrl && !text::trim_white_space(*node.homepageUrl).empty()) repo.homepageUrl = std::move(node.homepageUrl);
  if (node.primaryLanguage) {
    repo.language = std::move(node.primaryLanguage->name);
    repo.languageColor = std::move(node.primaryLanguage->color);
  }
  return repo;
}

}  // namespace

// ---- Client ----------------------------------------------------------------------------------------------------

GitHubClient::GitHubClient(std::shared_ptr<http::Client> http, std::string api_base, std::string graphql_url,
                           std::uint64_t max_listing_bytes, std::chrono::milliseconds listing_time_limit)
    : http_(std::move(http)),
      api_base_(std::move(api_base)),
      api_origin_(http::origin_of(api_base_)),
      graphql_url_(std::move(graphql_url)),
      max_listing_bytes_(max_listing_bytes),
      listing_time_limit_(listing_time_limit) {}

// Checks the API address and sets up the HTTP client before any GitHubClient exists, so a failure
// leaves no half-made object. Slashes at the end of the base are dropped first, because the paths
// added later bring their own leading slash.
Result<std::shared_ptr<GitHubClient>> GitHubClient::create(ClientOptions options) {
  while (options.api_base.ends_with('/')) options.api_base.pop_back();
  // Every request carries the token in a header, so a base that is not HTTPS is refused before
  // anything can be sent.
  if (!http::origin_of(options.api_base).starts_with("https://"))
    return fail("Could not initialize the GitHub client: the API address " + options.api_base + " is not an HTTPS URL");
  // The default puts GraphQL under the API base and therefore on the same origin, the one that
  // fetch_all_repos names in credential_origin.
  std::string graphql = options.graphql_url.empty() ? options.api_base + "/graphql" : options.graphql_url;
  http::Options http_options;
  http_options.user_agent = std::string(kUserAgent);
  http_options.timeout = options.timeout;
  http_options.ca_file = options.ca_file;
  http_options.wire_observer = std::move(options.wire_observer);
  auto http = http::Client::create(std::move(http_options));
  if (!http) return fail("Could not initialize the GitHub client: " + http.error());
  return std::shared_ptr<GitHubClient>(new GitHubClient(std::move(*http), std::move(options.api_base), std::move(graphql),
                                                        options.max_listing_bytes, options.listing_time_limit));
}

// Expects a path that begins with a slash and is already encoded; it is appended to the base
// unchanged.
http::Request GitHubClient::authorized(std::string_view method, std::string_view path, std::string_view token) const {
  return authorized_url(method, api_base_ + std::string(path), token);
}

// The origin that goes with the token comes from the API base and not from `url`, so the address a
// caller passes does not change where the credentials belong.
http::Request GitHubClient::authorized_url(std::string_view method, std::string url, std::string_view token) const {
  http::Request request;
  request.method = std::string(method);
  request.url = std::move(url);
  request.credential_origin = api_origin_;
  request.headers = {{"Authorization", "Bearer " + std::string(token)},
                     {"Accept", "application/vnd.github+json"},
                     {"X-GitHub-Api-Version", "2022-11-28"}};
  return request;
}

// Encodes the segments one by one, which means a caller must split at slashes that are meant as
// separators, as branch_head does. An empty segment leaves a slash with nothing after it.
std::string GitHubClient::segments_url(const std::vector<std::string>& segments) const {
  std::string url = api_base_;
  for (const auto& segment : segments) url += "/" + percent_encode(segment);
  return url;
}

// Without a sink, callers find the answer in response.body. Callers that pass a sink gather the
// pieces themselves and put them back into the response.
Result<http::Response> GitHubClient::send(const http::Request& request) const { return send(request, {}); }

Result<http::Response> GitHubClient::send(const http::Request& request, const http::BodySink& sink) const {
  auto response = QB_TRY(http_->send(request, sink));
  // Handled ahead of any status check, so the message can say where GitHub pointed instead of
  // giving only a 3xx status. An empty value means that the target could not be read.
  if (response.redirect_refused) {
    if (response.redirect_refused->empty()) return fail("GitHub redirected the request to an address that cannot be read");
    return fail("GitHub redirected the request to another address, " + *response.redirect_refused +
                ", which Quillbox does not follow");
  }
  return response;
}

// Appends to the header list, so a caller must assign request.headers before this call or the
// Content-Type is lost. dump throws on strings that are not valid UTF-8, and that exception does
// not come back as a Result.
void set_json_body(http::Request& request, const nlohmann::ordered_json& body) {
  request.body = body.dump();
  request.headers.push_back({"Content-Type", "application/json"});
}

// Takes the response by value and hands it back unchanged on success, so callers move theirs in
// and go on with the returned one. Otherwise the text is the label, the status and the best detail
// at hand.
Result<http::Response> ensure_success(http::Response response, std::string_view label) {
  if (response.status >= 200 && response.status <= 299) return response;
  // A body that was not read to its end is treated as empty, which leaves the rate limit or the
  // status itself as the explanation.
  const std::string text =
      response.body_error ? std::string() : http::decode_text(response.body, response.header("Content-Type"));
  const std::string status = http::status_display(response.status);
  std::optional<std::string> detail = error_detail(text);
  // GitHub's own words come first with the limit in brackets after them; if the body gave no
  // detail, the limit note stands alone.
  if (auto limit = rate_limit(response)) detail = detail ? *detail + " (" + *limit + ")" : *limit;
  return fail(std::string(label) + " failed (" + status + "): " + detail.value_or(status));
}

// Serves changes whose answer body is of no interest: only the status counts, and a successful
// body is dropped unread.
Result<void> GitHubClient::rest_empty(std::string_view method, std::string_view path, std::string_view token,
                                      const std::optional<nlohmann::ordered_json>& body) const {
  http::Request request = authorized(method, path, token);
  if (body) set_json_body(request, *body);
  auto response = send(request);
  if (!response) return fail("Could not contact GitHub: " + response.error());
  // A 303 named another address for the answer, fetched with a GET: its failure is reported as the
  // change's, its success says only that the address answered, not that the change was made.
  const bool answered_elsewhere = response->method != method;
  QB_TRY(ensure_success(std::move(*response), "GitHub repository update"));
  if (answered_elsewhere)
    return fail("GitHub repository update was not confirmed: GitHub pointed to another address instead of answering "
                "the change");
  return {};
}

// No value means that GitHub answered 404, otherwise the bool says whether the repository is
// archived. GitHub also answers 404 for a private repository the token may not see, so no value
// does not prove that the name is unused.
Result<std::optional<bool>> GitHubClient::repo_state(std::string_view owner, std::string_view name,
                                                     std::string_view token) const {
  auto response = send(authorized("GET", repo_path(owner, name), token));
  if (!response) return fail("Could not check the repository name: " + response.error());
  if (response->status == 200) {
    auto state = QB_TRY(read_body<wire::RepositoryState>(*response, "GitHub returned an invalid repository response: "));
    return std::optional<bool>(state.archived);
  }
  if (response->status == 404) return std::optional<bool>();
  QB_TRY(ensure_success(std::move(*response), "Repository availability check"));
  // Reached only for a success status other than 200, such as 204: ensure_success has already
  // returned an error for everything outside 200 to 299.
  return fail("GitHub returned an unexpected repository response");
}

Result<std::string> GitHubClient::current_user(std::string_view token) const {
  auto user = QB_TRY(call<wire::UserResponse>(*this, authorized("GET", "/user", token), "Could not contact GitHub: ",
                                              "GitHub authentication", "GitHub returned an invalid user response: "));
  // login is a member and not a whole local variable, so without std::move it would be copied.
  return std::move(user.login);
}

// The request goes to the token's own account and names no owner, so the login is taken from the
// answer. The description is trimmed, while the name is sent as given.
Result<CreatedRepository> GitHubClient::create_repo(std::string_view name, std::string_view description,
                                                    bool is_private, std::string_view token) const {
  http::Request request = authorized("POST", "/user/repos", token);
  nlohmann::ordered_json body;
  body["name"] = std::string(name);
  body["description"] = std::string(text::trim_white_space(description));
  body["private"] = is_private;
  set_json_body(request, body);
  auto created = QB_TRY(call<wire::CreatedRepository>(*this, request, "Could not create the GitHub repository: ",
                                                      "GitHub repository creation",
                                                      "GitHub returned an invalid repository response: "));
  return CreatedRepository{std::move(created.html_url), std::move(created.owner.login)};
}

// Returns the commit hash GitHub holds for the branch. The name is cut at its slashes because
// segments_url would encode them: "feature/login" adds the segments "feature" and "login" after
// "heads". A name without a slash stays one segment.
Result<std::string> GitHubClient::branch_head(std::string_view owner, std::string_view name, std::string_view branch,
                                              std::string_view token) const {
  std::vector<std::string> segments = {"repos", std::string(owner), std::string(name), "git", "ref", "heads"};
  size_t start = 0;
  while (true) {
    size_t slash = branch.find('/', start);
    segments.emplace_back(branch.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  auto reference = QB_TRY(call<wire::GitReference>(*this, authorized_url("GET", segments_url(segments), token),
                                                   "Could not verify the pushed GitHub branch: ",
                                                   "GitHub branch verification",
                                                   "GitHub returned an invalid branch reference: "));
  return std::move(reference.object.sha);
}

// No value means 404, which covers a missing README as well as a repository that is missing or
// hidden from the token. The body is gathered by a sink so that reading can stop at the display
// limit.
Result<std::optional<std::string>> GitHubClient::fetch_readme_html(std::string_view owner, std::string_view name,
                                                                   std::string_view token) const {
  http::Request request = authorized("GET", repo_path(owner, name) + "/readme", token);
  request.headers.push_back({"Accept", "application/vnd.github.html+json"});
  // A README above the display limit is not read further than the limit.
  std::string body;
  // Set from the status before the pieces arrive. The display limit applies only to a successful
  // answer; an error body is held to the client's general cap, so GitHub's message in it can still
  // be read.
  bool readme = false;
  bool too_large = false;
  const http::BodySink sink{
      .on_head =
          [&](const http::Response& head) -> Result<void> {
            readme = head.status >= 200 && head.status <= 299;
            return {};
          },
      .on_piece =
          [&](std::string_view piece) -> Result<void> {
            // Compared before the piece is added, so the body never grows past the limit, while a
            // README of exactly that size is accepted.
            if (readme && body.size() + piece.size() > workspace::kReadmeLimit) {
              too_large = true;
              return fail("the README exceeds the display limit");
            }
            return http::append_capped(body, piece, http_->options().max_body_bytes);
          },
  };
  auto response = send(request, sink);
  if (!response) return fail("Could not fetch the README: " + response.error());
  if (response->status == 404) return std::optional<std::string>();
  // The sink took the pieces, so the body is put back for ensure_success to search for an error
  // message and for the decoding at the end.
  response->body = std::move(body);
  auto answer = QB_TRY(ensure_success(std::move(*response), "README fetch"));
  // Tested before body_error so that the reader is told about the size and not about a general
  // read failure.
  if (too_large) return fail(workspace::readme_too_large("GitHub"));
  if (answer.body_error) return fail("Could not read the README response: " + *answer.body_error);
  return std::optional<std::string>(http::decode_text(answer.body, answer.header("Content-Type")));
}

// The PATCH carries only the member to be changed, and GitHub leaves the repository's other
// settings alone.
Result<void> GitHubClient::set_private(std::string_view owner, std::string_view name, bool is_private,
                                       std::string_view token) const {
  nlohmann::ordered_json body;
  body["private"] = is_private;
  return rest_empty("PATCH", repo_path(owner, name), token, body);
}

Result<void> GitHubClient::set_archived(std::string_view owner, std::string_view name, bool archived,
                                        std::string_view token) const {
  nlohmann::ordered_json body;
  body["archived"] = archived;
  return rest_empty("PATCH", repo_path(owner, name), token, body);
}

Result<void> GitHubClient::delete_repo(std::string_view owner, std::string_view name, std::string_view token) const {
  return rest_empty("DELETE", repo_path(owner, name), token, std::nullopt);
}

// Follows the cursor from page to page and returns either the whole list or an error; pages
// already gathered are dropped when a later one fails. Four bounds end the loop: the total time,
// the total bytes, a repeated cursor and the number of pages.
Result<models::RepoList> GitHubClient::fetch_all_repos(std::string_view token) const {
  using Clock = std::chrono::steady_clock;
  // One deadline covers the whole listing, not each page. The steady clock keeps it unaffected by
  // changes to the system time.
  const auto deadline = Clock::now() + listing_time_limit_;
  const auto out_of_time = [&](std::size_t page_number) {
    return fail("GitHub pagination did not end within " + describe_time(listing_time_limit_) +
                "; it was stopped at page " + std::to_string(page_number));
  };
  models::RepoList list;
  std::optional<std::string> cursor;
  std::set<std::string> seen_cursors;
  std::uint64_t listed_bytes = 0;  // of the answers read so far, all of which the list may keep
  for (std::size_t page_number = 1;; ++page_number) {
    // Rounded up, so 0.4 ms left still counts as 1 ms and the next test finds zero only once the
    // deadline has been reached.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) return out_of_time(page_number);
    http::Request request;
    request.method = "POST";
    request.url = graphql_url_;
    request.credential_origin = api_origin_;
    // A page may use only what is left: with a limit of 10 minutes and 9 already spent, this
    // request gets 1 minute.
    request.timeout = left;
    request.headers = {{"Authorization", "Bearer " + std::string(token)}};
    nlohmann::ordered_json body;
    body["query"] = kRepositoriesQuery;
    // The first page sends an explicit null, with which GraphQL starts at the beginning of the
    // list.
    body["variables"]["cursor"] = cursor ? nlohmann::ordered_json(*cursor) : nlohmann::ordered_json(nullptr);
    set_json_body(request, body);

    std::string page_body;
    bool over_total = false;
    const http::BodySink sink{.on_head = {}, .on_piece = [&](std::string_view piece) -> Result<void> {
      // Counts earlier pages, this page so far and the new piece before anything is stored. With a
      // maximum of 100 bytes, 60 listed and 30 gathered, a piece of 10 still fits and one of 11
      // stops the listing.
      if (listed_bytes + page_body.size() + piece.size() > max_listing_bytes_) {
        over_total = true;
        return fail("the repository list is too large");
      }
      return http::append_capped(page_body, piece, http_->options().max_body_bytes);
    }};
    auto response = send(request, sink);
    // Looked at before the response, because the sink's refusal would otherwise be reported as a
    // failed or broken transfer.
    if (over_total)
      return fail("GitHub pagination exceeded " + describe_bytes(max_listing_bytes_) +
                  " in total; it was stopped at page " + std::to_string(page_number));
    // libcurl counts its time in whole milliseconds, so the page's time-out can come up to one
    // before the listing's deadline.
    const bool late = Clock::now() + std::chrono::milliseconds(1) >= deadline;
    // A failure at the deadline is taken as the listing running out of time; an earlier one keeps
    // its network description.
    if (!response) return late ? out_of_time(page_number) : fail("Could not contact GitHub GraphQL: " + response.error());
    response->body = std::move(page_body);
    auto answer = QB_TRY(ensure_success(std::move(*response), "GitHub GraphQL"));
    // Comes after the status check, so an HTTP error is still reported as such at the deadline. A
    // page that arrived whole is used even when it is late; the next round then finds no time
    // left.
    if (answer.body_error && late) return out_of_time(page_number);
    auto page = QB_TRY(read_body<wire::GraphQlEnvelope>(answer, "GitHub returned invalid GraphQL data: "));
    listed_bytes += answer.body.size();
    // A page with errors is rejected even if it also brought data, since the list could be
    // incomplete. An empty errors array counts as no error.
    if (page.errors && !page.errors->empty()) return fail("GitHub GraphQL: " + page.errors->front().message);
    if (!page.data) return fail("GitHub GraphQL returned no repository data");
    auto& viewer = page.data->viewer;
    const std::size_t count = viewer.repositories.nodes.size();
    if (count > kRepositoriesPerPage)
      return fail("GitHub returned invalid GraphQL data: a page holds " + std::to_string(count) +
                  " repositories, more than the " + std::to_string(kRepositoriesPerPage) + " asked for");
    list.login = std::move(viewer.login);
    for (auto& node : viewer.repositories.nodes) list.repos.push_back(to_repo(std::move(node)));
    const auto& page_info = viewer.repositories.pageInfo;
    // The only successful way out of the loop.
    if (!page_info.hasNextPage) return list;
    if (!page_info.endCursor) return fail("GitHub pagination did not provide a cursor");
    // A server that hands out a cursor twice, or never ends, would otherwise keep this loop going for ever.
    if (!seen_cursors.insert(*page_info.endCursor).second) return fail("GitHub pagination repeated a cursor");
    // Tested only once another page is known to follow, so a listing that ends exactly on the last
    // permitted page still succeeds.
    if (page_number >= kMaxRepositoryPages)
      return fail("GitHub pagination did not end after " + std::to_string(kMaxRepositoryPages) + " pages");
    cursor = *page_info.endCursor;
  }
}

// Tells three cases apart: an error when the text is not JSON, false when it is JSON without a
// usable version and platforms, and true when both are there. An empty platforms object is not
// enough.
Result<bool> valid_updater_manifest(std::string_view manifest) {
  auto document = json::parse_document(manifest);
  if (!document) return fail(json::describe_position(manifest, document.error()));
  const json::Node& root = document->root();
  if (root.kind != json::Kind::Object) return false;
  // Only these two members are looked at; a repeated key counts with its last value.
  bool version = false;
  bool platforms = false;
  (void)document->each_member(root, [&](const json::Member& member) -> json::Read<void> {
    const json::Node& value = member.value;
    if (member.key == "version") {
      // Assigned and not just set to true, so that the last of several version keys decides: a
      // valid one followed by a blank one ends as false.
      version = value.kind == json::Kind::String && !text::trim_white_space(value.text).empty();
    } else if (member.key == "platforms") {
      // Cleared first for the same reason, as an earlier platforms key must not count once a later
      // one replaces it.
      platforms = false;
      if (value.kind == json::Kind::Object)
        (void)document->each_member(value, [&](const json::Member&) -> json::Read<void> {
          platforms = true;
          // The error serves only to end the inner visit; its result is discarded, and platforms
          // has been set by then.
          return json::read_error({});  // one is enough
        });
    }
    return {};
  });
  return version && platforms;
}

// Asks twice because GitHub answers 404 both for a repository the token may not see and for a
// missing file. Once the first request has shown that the repository is visible, a 404 for the
// manifest can be read as not published.
Result<models::AppUpdateChannelStatus> GitHubClient::updater_manifest_status(std::string_view token) const {
  using Status = models::AppUpdateChannelStatus;
  auto repository = send(authorized("GET", kReleaseRepositoryPath, token));
  if (!repository) return fail("Could not check Quillbox update access: " + repository.error());
  if (repository->status == 403 || repository->status == 404) return Status::PermissionRequired;
  QB_TRY(ensure_success(std::move(*repository), "Quillbox update repository access"));

  http::Request request = authorized("GET", kUpdaterManifestPath, token);
  // Asks for the file's content itself; GitHub would otherwise wrap it in a JSON object that
  // describes the file.
  request.headers.push_back({"Accept", "application/vnd.github.raw+json"});
  auto manifest = send(request);
  if (!manifest) return fail("Could not check the Quillbox update channel: " + manifest.error());
  if (manifest->status == 403) return Status::PermissionRequired;
  if (manifest->status == 404) return Status::NotPublished;
  auto answer = QB_TRY(ensure_success(std::move(*manifest), "Quillbox update channel"));
  if (answer.body_error)
    return fail("The Quillbox update channel returned invalid release metadata: " + *answer.body_error);
  auto usable = valid_updater_manifest(answer.body);
  if (!usable) return fail("The Quillbox update channel returned invalid release metadata: " + usable.error());
  if (!*usable) return fail("The Quillbox update channel contains incomplete release metadata");
  return Status::Published;
}

// ---- Repository commands -------------------------------------------------------------------------------------

Result<models::RepoList> fetch_all_repos_command(const RepoCommandContext& context) {
  const std::string token = QB_TRY(context.require_token());
  return context.client.fetch_all_repos(token);
}

Result<std::optional<std::string>> fetch_readme_html_command(const RepoCommandContext& context,
                                                             const models::RepoRequest& request) {
  // Comes first so that a malformed owner or name never leads to reading the token or to a
  // request. The path is later built from both values without encoding.
  QB_TRY(workspace::validate_repo_coordinate(request.owner, request.name));
  const std::string token = QB_TRY(context.require_token());
  return context.client.fetch_readme_html(request.owner, request.name, token);
}

Result<void> set_private_command(const RepoCommandContext& context, const models::VisibilityRequest& request) {
  QB_TRY(workspace::validate_repo_coordinate(request.owner, request.name));
  const std::string token = QB_TRY(context.require_token());
  return context.client.set_private(request.owner, request.name, request.isPrivate, token);
}

Result<void> set_archived_command(const RepoCommandContext& context, const models::ArchiveRequest& request) {
  QB_TRY(workspace::validate_repo_coordinate(request.owner, request.name));
  const std::string token = QB_TRY(context.require_token());
  return context.client.set_archived(request.owner, request.name, request.archived, token);
}

// The order matters because a deletion cannot be taken back from here: coordinates, protection,
// token, deletion and only then the activity record. A protection lookup that fails ends the
// command as well, so nothing is deleted while the protection is unknown.
Result<void> delete_repo_command(const RepoCommandContext& context, const models::RepoRequest& request,
                                 const ProtectionLookup& protection, const ActivityRecorder& record) {
  QB_TRY(workspace::validate_repo_coordinate(request.owner, request.name));
  // The protection is honoured before the token is read, so it holds even when no token is stored.
  auto protected_repo = QB_TRY(protection(request.owner, request.name));
  if (protected_repo) {
    // A missing reason and a blank one are treated alike and lead to the general message.
    const std::string_view reason =
        protected_repo->reason ? text::trim_white_space(*protected_repo->reason) : std::string_view();
    if (!reason.empty()) return fail("This GitHub repository is protected: " + std::string(reason));
    return fail("This GitHub repository is protected from destructive actions");
  }
  const std::string token = QB_TRY(context.require_token());
  QB_TRY(context.client.delete_repo(request.owner, request.name, token));
  auto recorded =
      record("delete-github", request.owner + "/" + request.name, "success", "GitHub repository permanently deleted");
  // Only logged, because the repository is already gone and an error here would tell the user that
  // the deletion had failed.
  if (!recorded)
    log::warn("quillbox_lib::commands",
              "The GitHub repository was deleted, but its activity could not be recorded: " + recorded.error());
  return {};
}

}  // namespace quillbox::github

#include "github.hpp"

#include <curl/curl.h>

#include <set>
#include <utility>

#include "log.hpp"
#include "unicode.hpp"

namespace quillbox::github {
namespace {

using nlohmann::json;

// ---- Wire records --------------------------------------------------------------------------------------------
// GitHub's answers are read leniently (unknown keys ignored, an optional null counts as absent) but a
// required field that is missing or of another type, or a key given twice, makes the record invalid.

struct DuplicateKey {
  std::string key;
};

/// Parses JSON text, refusing a key that appears twice in one object.
Result<json> parse_strict(std::string_view text) {
  std::vector<std::set<std::string>> open_objects;
  try {
    return json::parse(text, [&](int, json::parse_event_t event, json& parsed) {
      switch (event) {
        case json::parse_event_t::object_start: open_objects.emplace_back(); break;
        case json::parse_event_t::object_end: open_objects.pop_back(); break;
        case json::parse_event_t::key:
          if (!open_objects.back().insert(parsed.get<std::string>()).second) throw DuplicateKey{parsed.get<std::string>()};
          break;
        default: break;
      }
      return true;
    });
  } catch (const DuplicateKey& duplicate) {
    return fail("duplicate field `" + duplicate.key + "`");
  } catch (const json::exception& error) {
    std::string message = error.what();
    if (message.starts_with("[json.exception.")) message.erase(0, message.find("] ") + 2);
    return fail(message);
  }
}

std::string type_name(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::string: return "string " + value.dump();
    case json::value_t::number_unsigned:
    case json::value_t::number_integer: return "integer `" + value.dump() + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

Result<const json*> expect(const json& value, json::value_t kind, std::string_view expected) {
  const bool ok = kind == json::value_t::number_unsigned ? value.is_number_unsigned() : value.type() == kind;
  if (!ok) return fail("invalid type: " + type_name(value) + ", expected " + std::string(expected));
  return &value;
}

/// Reads the members of one JSON object by the rules above.
class Fields {
 public:
  static Result<Fields> of(const json& value, std::string_view record) {
    QB_TRY(expect(value, json::value_t::object, "struct " + std::string(record)));
    return Fields(value);
  }
  /// The member, or none when absent or null.
  [[nodiscard]] const json* optional(std::string_view key) const {
    auto it = object_.find(key);
    return it == object_.end() || it->is_null() ? nullptr : &*it;
  }
  [[nodiscard]] Result<const json*> required(std::string_view key) const {
    auto it = object_.find(key);
    if (it == object_.end()) return fail("missing field `" + std::string(key) + "`");
    return &*it;
  }
  [[nodiscard]] Result<std::string> text(std::string_view key) const {
    const json* value = QB_TRY(required(key));
    QB_TRY(expect(*value, json::value_t::string, "a string"));
    return value->get<std::string>();
  }
  [[nodiscard]] Result<std::optional<std::string>> optional_text(std::string_view key) const {
    const json* value = optional(key);
    if (!value) return std::optional<std::string>();
    QB_TRY(expect(*value, json::value_t::string, "a string"));
    return std::optional<std::string>(value->get<std::string>());
  }
  [[nodiscard]] Result<bool> boolean(std::string_view key) const {
    const json* value = QB_TRY(required(key));
    QB_TRY(expect(*value, json::value_t::boolean, "a boolean"));
    return value->get<bool>();
  }
  [[nodiscard]] Result<std::uint64_t> count(std::string_view key) const {
    const json* value = QB_TRY(required(key));
    QB_TRY(expect(*value, json::value_t::number_unsigned, "u64"));
    return value->get<std::uint64_t>();
  }
  [[nodiscard]] Result<std::optional<std::uint64_t>> optional_count(std::string_view key) const {
    const json* value = optional(key);
    if (!value) return std::optional<std::uint64_t>();
    QB_TRY(expect(*value, json::value_t::number_unsigned, "u64"));
    return std::optional<std::uint64_t>(value->get<std::uint64_t>());
  }
  [[nodiscard]] Result<Fields> record(std::string_view key, std::string_view record_name) const {
    const json* value = QB_TRY(required(key));
    return of(*value, record_name);
  }
  [[nodiscard]] Result<const json*> list(std::string_view key) const {
    const json* value = QB_TRY(required(key));
    return expect(*value, json::value_t::array, "a sequence");
  }

 private:
  explicit Fields(const json& object) : object_(object) {}
  const json& object_;
};

/// Reads a whole answer body as one record with `read`; a body that could not be read fails likewise.
template <class T, class Reader>
Result<T> read_body(const http::Response& response, Reader read) {
  if (response.body_error) return fail(*response.body_error);
  json value = QB_TRY(parse_strict(response.body));
  return read(value);
}

/// The detail of a GitHub error body: the first `errors` entry that has a `message`, else the top-level
/// `message`; none when the body is no valid error record or the candidate is blank.
std::optional<std::string> error_detail(std::string_view text) {
  auto value = parse_strict(text);
  if (!value) return std::nullopt;
  auto fields = Fields::of(*value, "GitHubError");
  if (!fields) return std::nullopt;
  auto top = fields->optional_text("message");
  if (!top) return std::nullopt;
  std::optional<std::string> candidate;
  if (const json* errors = fields->optional("errors")) {
    if (!errors->is_array()) return std::nullopt;
    for (const json& entry : *errors) {
      auto detail = Fields::of(entry, "GitHubErrorDetail");
      if (!detail) return std::nullopt;
      auto message = detail->optional_text("message");
      if (!message) return std::nullopt;
      if (*message && !candidate) candidate = **message;
    }
  }
  if (!candidate) candidate = *top;
  if (!candidate || !unicode::has_visible(*candidate)) return std::nullopt;
  return candidate;
}

std::string percent_encode(std::string_view segment) {
  char* escaped = curl_easy_escape(nullptr, segment.data(), static_cast<int>(segment.size()));
  if (!escaped) return std::string(segment);
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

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

Result<models::Repo> read_repository_node(const json& value) {
  auto node = QB_TRY(Fields::of(value, "RepositoryNode"));
  models::Repo repo;
  repo.name = QB_TRY(node.text("name"));
  repo.description = QB_TRY(node.optional_text("description"));
  repo.isPrivate = QB_TRY(node.boolean("isPrivate"));
  repo.isArchived = QB_TRY(node.boolean("isArchived"));
  repo.isFork = QB_TRY(node.boolean("isFork"));
  repo.diskUsage = QB_TRY(node.optional_count("diskUsage")).value_or(0);
  repo.stargazerCount = QB_TRY(node.count("stargazerCount"));
  repo.pushedAt = QB_TRY(node.optional_text("pushedAt")).value_or("");
  repo.url = QB_TRY(node.text("url"));
  auto homepage = QB_TRY(node.optional_text("homepageUrl"));
  if (homepage && unicode::has_visible(*homepage)) repo.homepageUrl = std::move(homepage);
  if (const json* language = node.optional("primaryLanguage")) {
    auto fields = QB_TRY(Fields::of(*language, "PrimaryLanguage"));
    repo.language = QB_TRY(fields.text("name"));
    repo.languageColor = QB_TRY(fields.optional_text("color"));
  }
  return repo;
}

/// One page of the listing, as the envelope said it.
struct RepositoryPage {
  std::optional<std::string> first_error;  ///< message of the first `errors` entry
  bool has_data = false;
  std::string login;
  std::vector<models::Repo> repos;
  bool has_next_page = false;
  std::optional<std::string> end_cursor;
};

Result<RepositoryPage> read_repository_page(const json& value) {
  auto envelope = QB_TRY(Fields::of(value, "GraphQlEnvelope"));
  RepositoryPage page;
  if (const json* errors = envelope.optional("errors")) {
    QB_TRY(expect(*errors, json::value_t::array, "a sequence"));
    for (const json& entry : *errors) {
      auto error = QB_TRY(Fields::of(entry, "GraphQlError"));
      auto message = QB_TRY(error.text("message"));
      if (!page.first_error) page.first_error = std::move(message);
    }
  }
  const json* data = envelope.optional("data");
  if (!data) return page;
  page.has_data = true;
  auto repositories_data = QB_TRY(Fields::of(*data, "RepositoriesData"));
  auto viewer = QB_TRY(repositories_data.record("viewer", "Viewer"));
  page.login = QB_TRY(viewer.text("login"));
  auto connection = QB_TRY(viewer.record("repositories", "RepositoryConnection"));
  auto page_info = QB_TRY(connection.record("pageInfo", "PageInfo"));
  page.has_next_page = QB_TRY(page_info.boolean("hasNextPage"));
  page.end_cursor = QB_TRY(page_info.optional_text("endCursor"));
  const json* nodes = QB_TRY(connection.list("nodes"));
  page.repos.reserve(nodes->size());
  for (const json& node : *nodes) page.repos.push_back(QB_TRY(read_repository_node(node)));
  return page;
}

/// Owner and name as GitHub allows them, matched against the whole text as received.
Result<void> validate_repo_coordinate(std::string_view owner, std::string_view name) {
  auto alnum = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  bool owner_ok = !owner.empty() && owner.size() <= 39 && alnum(owner.front()) &&
                  std::ranges::all_of(owner, [&](char c) { return alnum(c) || c == '-'; });
  bool name_ok = !name.empty() && name.size() <= 100 && name != "." && name != ".." &&
                 std::ranges::all_of(name, [&](char c) { return alnum(c) || c == '_' || c == '.' || c == '-'; });
  if (!owner_ok || !name_ok) return fail("Invalid GitHub repository coordinate");
  return {};
}

}  // namespace

// ---- Client ----------------------------------------------------------------------------------------------------

GitHubClient::GitHubClient(std::shared_ptr<http::Client> http, std::string api_base, std::string graphql_url)
    : http_(std::move(http)),
      api_base_(std::move(api_base)),
      api_origin_(http::origin_of(api_base_)),
      graphql_url_(std::move(graphql_url)) {}

Result<std::shared_ptr<GitHubClient>> GitHubClient::create(ClientOptions options) {
  while (options.api_base.ends_with('/')) options.api_base.pop_back();
  if (!http::origin_of(options.api_base).starts_with("https://"))
    return fail("Could not initialize the GitHub client: the API address " + options.api_base + " is not an HTTPS URL");
  std::string graphql = options.graphql_url.empty() ? options.api_base + "/graphql" : options.graphql_url;
  http::Options http_options;
  http_options.user_agent = std::string(kUserAgent);
  http_options.timeout = options.timeout;
  http_options.ca_file = options.ca_file;
  http_options.wire_observer = std::move(options.wire_observer);
  auto http = http::Client::create(std::move(http_options));
  if (!http) return fail("Could not initialize the GitHub client: " + http.error());
  return std::shared_ptr<GitHubClient>(new GitHubClient(std::move(*http), std::move(options.api_base), std::move(graphql)));
}

http::Request GitHubClient::authorized(std::string_view method, std::string_view path, std::string_view token) const {
  return authorized_url(method, api_base_ + std::string(path), token);
}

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

std::string GitHubClient::segments_url(const std::vector<std::string>& segments) const {
  std::string url = api_base_;
  for (const auto& segment : segments) url += "/" + percent_encode(segment);
  return url;
}

Result<http::Response> GitHubClient::send(const http::Request& request) const { return http_->send(request); }

Result<http::Response> GitHubClient::send(const http::Request& request, const http::BodySink& sink) const {
  return http_->send(request, sink);
}

void set_json_body(http::Request& request, const nlohmann::ordered_json& body) {
  request.body = body.dump();
  request.headers.push_back({"Content-Type", "application/json"});
}

Result<http::Response> ensure_success(http::Response response, std::string_view label) {
  if (response.status >= 200 && response.status <= 299) return response;
  const std::string text =
      response.body_error ? std::string() : http::decode_text(response.body, response.header("Content-Type"));
  const std::string status = http::status_display(response.status);
  const std::string detail = error_detail(text).value_or(status);
  return fail(std::string(label) + " failed (" + status + "): " + detail);
}

Result<void> GitHubClient::rest_empty(std::string_view method, std::string_view path, std::string_view token,
                                      const std::optional<nlohmann::ordered_json>& body) const {
  http::Request request = authorized(method, path, token);
  if (body) set_json_body(request, *body);
  auto response = send(request);
  if (!response) return fail("Could not contact GitHub: " + response.error());
  QB_TRY(ensure_success(std::move(*response), "GitHub repository update"));
  return {};
}

Result<std::optional<bool>> GitHubClient::repo_state(std::string_view owner, std::string_view name,
                                                     std::string_view token) const {
  auto response = send(authorized("GET", repo_path(owner, name), token));
  if (!response) return fail("Could not check the repository name: " + response.error());
  if (response->status == 200) {
    auto archived = read_body<bool>(*response, [](const json& value) -> Result<bool> {
      auto fields = QB_TRY(Fields::of(value, "RepositoryState"));
      return fields.boolean("archived");
    });
    if (!archived) return fail("GitHub returned an invalid repository response: " + archived.error());
    return std::optional<bool>(*archived);
  }
  if (response->status == 404) return std::optional<bool>();
  QB_TRY(ensure_success(std::move(*response), "Repository availability check"));
  return fail("GitHub returned an unexpected repository response");
}

Result<std::string> GitHubClient::current_user(std::string_view token) const {
  auto response = send(authorized("GET", "/user", token));
  if (!response) return fail("Could not contact GitHub: " + response.error());
  auto answer = QB_TRY(ensure_success(std::move(*response), "GitHub authentication"));
  auto login = read_body<std::string>(answer, [](const json& value) -> Result<std::string> {
    auto fields = QB_TRY(Fields::of(value, "UserResponse"));
    return fields.text("login");
  });
  if (!login) return fail("GitHub returned an invalid user response: " + login.error());
  return login;
}

Result<CreatedRepository> GitHubClient::create_repo(std::string_view name, std::string_view description,
                                                    bool is_private, std::string_view token) const {
  http::Request request = authorized("POST", "/user/repos", token);
  nlohmann::ordered_json body;
  body["name"] = std::string(name);
  body["description"] = std::string(unicode::trim_white_space(description));
  body["private"] = is_private;
  set_json_body(request, body);
  auto response = send(request);
  if (!response) return fail("Could not create the GitHub repository: " + response.error());
  auto answer = QB_TRY(ensure_success(std::move(*response), "GitHub repository creation"));
  auto created = read_body<CreatedRepository>(answer, [](const json& value) -> Result<CreatedRepository> {
    auto fields = QB_TRY(Fields::of(value, "CreatedRepository"));
    CreatedRepository repository;
    repository.html_url = QB_TRY(fields.text("html_url"));
    auto owner = QB_TRY(fields.record("owner", "CreatedOwner"));
    repository.owner_login = QB_TRY(owner.text("login"));
    return repository;
  });
  if (!created) return fail("GitHub returned an invalid repository response: " + created.error());
  return created;
}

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
  auto response = send(authorized_url("GET", segments_url(segments), token));
  if (!response) return fail("Could not verify the pushed GitHub branch: " + response.error());
  auto answer = QB_TRY(ensure_success(std::move(*response), "GitHub branch verification"));
  auto sha = read_body<std::string>(answer, [](const json& value) -> Result<std::string> {
    auto fields = QB_TRY(Fields::of(value, "GitReference"));
    auto object = QB_TRY(fields.record("object", "GitReferenceObject"));
    return object.text("sha");
  });
  if (!sha) return fail("GitHub returned an invalid branch reference: " + sha.error());
  return sha;
}

Result<std::optional<std::string>> GitHubClient::fetch_readme_html(std::string_view owner, std::string_view name,
                                                                   std::string_view token) const {
  http::Request request = authorized("GET", repo_path(owner, name) + "/readme", token);
  request.headers.push_back({"Accept", "application/vnd.github.html+json"});
  auto response = send(request);
  if (!response) return fail("Could not fetch the README: " + response.error());
  if (response->status == 404) return std::optional<std::string>();
  auto answer = QB_TRY(ensure_success(std::move(*response), "README fetch"));
  if (answer.body_error) return fail("Could not read the README response: " + *answer.body_error);
  return std::optional<std::string>(http::decode_text(answer.body, answer.header("Content-Type")));
}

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

Result<models::RepoList> GitHubClient::fetch_all_repos(std::string_view token) const {
  models::RepoList list;
  std::optional<std::string> cursor;
  std::set<std::string> seen_cursors;
  for (std::size_t page_number = 1;; ++page_number) {
    http::Request request;
    request.method = "POST";
    request.url = graphql_url_;
    request.credential_origin = api_origin_;
    request.headers = {{"Authorization", "Bearer " + std::string(token)}};
    nlohmann::ordered_json body;
    body["query"] = kRepositoriesQuery;
    body["variables"]["cursor"] = cursor ? nlohmann::ordered_json(*cursor) : nlohmann::ordered_json(nullptr);
    set_json_body(request, body);

    auto response = send(request);
    if (!response) return fail("Could not contact GitHub GraphQL: " + response.error());
    auto answer = QB_TRY(ensure_success(std::move(*response), "GitHub GraphQL"));
    auto page = read_body<RepositoryPage>(answer, read_repository_page);
    if (!page) return fail("GitHub returned invalid GraphQL data: " + page.error());
    if (page->first_error) return fail("GitHub GraphQL: " + *page->first_error);
    if (!page->has_data) return fail("GitHub GraphQL returned no repository data");
    list.login = std::move(page->login);
    for (auto& repo : page->repos) list.repos.push_back(std::move(repo));
    if (!page->has_next_page) return list;
    if (!page->end_cursor) return fail("GitHub pagination did not provide a cursor");
    // A server that hands out a cursor twice, or never ends, would otherwise keep this loop going for ever.
    if (!seen_cursors.insert(*page->end_cursor).second) return fail("GitHub pagination repeated a cursor");
    if (page_number >= kMaxRepositoryPages)
      return fail("GitHub pagination did not end after " + std::to_string(kMaxRepositoryPages) + " pages");
    cursor = std::move(page->end_cursor);
  }
}

// ---- Repository commands -------------------------------------------------------------------------------------

Result<models::RepoList> fetch_all_repos_command(const RepoCommandContext& context) {
  const std::string token = QB_TRY(context.require_token());
  return context.client.fetch_all_repos(token);
}

Result<std::optional<std::string>> fetch_readme_html_command(const RepoCommandContext& context,
                                                             const models::RepoRequest& request) {
  QB_TRY(validate_repo_coordinate(request.owner, request.name));
  const std::string token = QB_TRY(context.require_token());
  return context.client.fetch_readme_html(request.owner, request.name, token);
}

Result<void> set_private_command(const RepoCommandContext& context, const models::VisibilityRequest& request) {
  QB_TRY(validate_repo_coordinate(request.owner, request.name));
  const std::string token = QB_TRY(context.require_token());
  return context.client.set_private(request.owner, request.name, request.isPrivate, token);
}

Result<void> set_archived_command(const RepoCommandContext& context, const models::ArchiveRequest& request) {
  QB_TRY(validate_repo_coordinate(request.owner, request.name));
  const std::string token = QB_TRY(context.require_token());
  return context.client.set_archived(request.owner, request.name, request.archived, token);
}

Result<void> delete_repo_command(const RepoCommandContext& context, const models::RepoRequest& request,
                                 const ProtectionLookup& protection, const ActivityRecorder& record) {
  QB_TRY(validate_repo_coordinate(request.owner, request.name));
  // The protection is honoured before the token is read, so it holds even when no token is stored.
  auto protected_repo = QB_TRY(protection(request.owner, request.name));
  if (protected_repo) {
    if (protected_repo->reason && unicode::has_visible(*protected_repo->reason))
      return fail("This GitHub repository is protected: " +
                  std::string(unicode::trim_white_space(*protected_repo->reason)));
    return fail("This GitHub repository is protected from destructive actions");
  }
  const std::string token = QB_TRY(context.require_token());
  QB_TRY(context.client.delete_repo(request.owner, request.name, token));
  auto recorded =
      record("delete-github", request.owner + "/" + request.name, "success", "GitHub repository permanently deleted");
  if (!recorded)
    log::warn("quillbox_lib::commands",
              "The GitHub repository was deleted, but its activity could not be recorded: " + recorded.error());
  return {};
}

}  // namespace quillbox::github

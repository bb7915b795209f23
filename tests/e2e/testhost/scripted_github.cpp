/*
 * Plays one GitHub account from memory and keeps a bare Git repository on disk beside each
 * modelled one. A request enters through the fallback handler into `answer`, which looks for a
 * scripted override and otherwise asks `model`; that one matches the fixed paths and passes the
 * rest on to the listing, creation and repository handlers. Scripts and creation requests both add
 * repositories through `add_repository`, so map and disk are filled the same way. `mutex_` guards
 * the model and is not recursive: helpers that lock it must be called without it, and Git runs
 * with it released.
 */
#include "scripted_github.hpp"

#include "git.hpp"

#include <algorithm>
#include <cctype>

namespace quillbox::testhost {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeRequest;
using testing::FakeResponse;

constexpr std::string_view kChannelRepository = "/repos/kelvarin/quillbox";
// The channel's addresses form a chain: a manifest names `kAssetPath`, and that redirects to
// `kPackagePath`, which holds the bytes. `model` compares them with the whole request path, so
// they must match exactly.
constexpr std::string_view kChannelManifest = "/repos/kelvarin/quillbox/contents/latest.json";
constexpr std::string_view kManifestPath = "/kelvarin/quillbox/updater-manifest/latest.json";
constexpr std::string_view kAssetPath = "/repos/kelvarin/quillbox/releases/assets/4711";
constexpr std::string_view kPackagePath = "/objects/quillbox-package";

FakeResponse json_answer(int status, const json& body) { return FakeResponse::json(status, body.dump()); }

FakeResponse not_found() { return json_answer(404, {{"message", "Not Found"}}); }

// Collects 6 bits per character and emits a byte once 8 are there. For "TWFu", T (19) and W (22)
// give 1238 in 12 bits; shifted right by 4 that is 77, "M", with 4 bits left for the next byte.
// Padding and line breaks are skipped, other foreign characters give nullopt.
std::optional<std::string> decode_base64(std::string_view text) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=' || c == '\n' || c == '\r') continue;
    auto at = alphabet.find(c);
    if (at == std::string_view::npos) return std::nullopt;
    // The buffer is not cleared between bytes. It is unsigned, so old bits just shift out at the
    // top, and the mask below keeps them out of the result; at most 12 bits are pending here.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

/// Path segments after the leading "/".
std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 1;
  // The `<=` lets a path ending in "/" yield an empty last segment: "/repos/a/" gives "repos", "a"
  // and "". An empty path yields no segments.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string lower(std::string text) {
  // The parameter is `unsigned char` because `std::tolower` is undefined for negative values,
  // which a plain `char` above 127 can have.
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

/// A repository or owner name as GitHub allows it; keeps scripted names out of other folders.
bool plain_name(const std::string& name) {
  // "." and ".." consist of allowed characters, so they are refused by name. A slash is not
  // allowed, which keeps a name to a single path component in `bare_of`.
  return !name.empty() && name != "." && name != ".." &&
         std::ranges::all_of(name, [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.'; });
}

}  // namespace

ScriptedGitHub::ScriptedGitHub() {
  // The handler keeps `this`, so the object has to stay at its address; the mutex member already
  // rules out copying and moving it.
  fake_.fallback([this](const FakeRequest& request) { return answer(request); });
}

std::string ScriptedGitHub::manifest_url() const { return fake_.url() + std::string(kManifestPath); }

// Owner "octocat" and name "demo" give octocat/demo.git below the served folder. This just builds
// the path; callers check the names and create the folders.
fs::path ScriptedGitHub::bare_of(const std::string& owner, const std::string& name) const {
  return ssh_.bares() / owner / (name + ".git");
}

json ScriptedGitHub::describe() const {
  return {{"url", fake_.url()},
          {"caFile", fake_.ca_file().string()},
          {"bares", ssh_.bares().string()},
          {"sshProgram", ssh_.program().string()},
          {"manifestUrl", manifest_url()}};
}

json ScriptedGitHub::requests() const {
  json list = json::array();
  for (const auto& request : fake_.requests()) {
    json headers = json::object();
    // Lower-casing merges names that differ in case alone; the last value wins.
    for (const auto& [name, value] : request.headers) headers[lower(name)] = value;
    list.push_back({{"method", request.method},
                    {"path", request.path},
                    {"query", request.query},
                    {"headers", headers},
                    {"body", request.body}});
  }
  return list;
}

// Returns nullopt on success, otherwise the error text. The repository is made on disk first and
// entered in the map last, so a newly added one can be found by a request only once Git has
// finished. Call it without `mutex_` held, as it locks twice itself.
std::optional<std::string> ScriptedGitHub::add_repository(const json& entry) {
  if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) return "a repository needs a name";
  std::string owner;
  {
    std::lock_guard lock(mutex_);
    owner = entry.value("owner", login_);
  }
  const std::string name = entry["name"];
  if (!plain_name(owner) || !plain_name(name)) return "unusable repository name " + owner + "/" + name;
  json node = {{"name", name},
               {"description", nullptr},
               {"isPrivate", false},
               {"isArchived", false},
               {"isFork", false},
               {"diskUsage", 0},
               {"stargazerCount", 0},
               {"pushedAt", nullptr},
               {"url", "https://github.com/" + owner + "/" + name},
               {"homepageUrl", nullptr},
               {"primaryLanguage", nullptr}};
  // Given keys replace the defaults above, and extra ones such as "readme" are kept in the node.
  // "from" is an instruction for this function, and "owner" is set below from the resolved value,
  // which may be the login.
  for (const auto& [key, value] : entry.items())
    if (key != "owner" && key != "from") node[key] = value;
  node["owner"] = owner;

  const fs::path bare = bare_of(owner, name);
  std::error_code ignored;
  // A folder left under this name must go first: `git clone` refuses a destination that has
  // content, and `git init` would keep its old refs. A missing folder is no error here.
  fs::remove_all(bare, ignored);
  fs::create_directories(bare.parent_path());
  if (entry.contains("from")) {
    if (!entry["from"].is_string()) return "`from` must be a path";
    git::Command clone = git::command(bare.parent_path());
    clone.set_env("GIT_ALLOW_PROTOCOL", "file");  // a local copy; the runner allows no transport by itself
    for (std::string item : {std::string("clone"), std::string("-q"), std::string("--bare"),
                             entry["from"].get<std::string>(), bare.string()}) {
      clone.arg(std::move(item));
    }
    auto cloned = git::checked_output(std::move(clone), "Could not copy " + name);
    if (!cloned) return cloned.error();
    // No template (hook samples): with a thousand repositories those are 25,000 files to delete at
    // exit, which took the host past the 10 s it is given to stop.
  } else if (auto made = git::output(bare.parent_path(), {"init", "-q", "--bare", "--template=", "-b", "main", bare.string()},
                                     "Could not create " + name);
             !made) {
    return made.error();
  }
  // Locked again just for the insertion, so requests are still answered while Git copies or
  // creates. An entry with the same key is replaced.
  std::lock_guard lock(mutex_);
  repositories_[owner + "/" + name] = std::move(node);
  return std::nullopt;
}

// Sections are applied in a fixed order, and an error returns at once with the earlier sections
// already in effect. The login comes before the repositories because an entry without an owner
// takes the current login.
std::optional<std::string> ScriptedGitHub::apply(const json& script) {
  if (!script.is_object()) return "the script must be an object";
  {
    // This block ends before the repositories are handled, since `add_repository` takes the same
    // mutex and would otherwise deadlock.
    std::lock_guard lock(mutex_);
    if (script.contains("login")) {
      if (!script["login"].is_string() || !plain_name(script["login"])) return "`login` must be a plain name";
      login_ = script["login"];
    }
    if (script.contains("tokens")) {
      // An empty list leaves the set empty, which `model` reads as accepting any non-empty bearer
      // token.
      tokens_.clear();
      for (const auto& token : script["tokens"]) {
        if (!token.is_string()) return "`tokens` must be a list of texts";
        tokens_.insert(token.get<std::string>());
      }
    }
    if (script.contains("routes")) {
      overrides_.clear();
      for (const auto& route : script["routes"]) {
        if (!route.is_object() || !route.contains("method") || !route.contains("path"))
          return "a route needs a method and a path";
        Override entry;
        if (route.contains("status")) entry.status = route["status"].get<int>();
        // A string is sent as it stands, so a scenario can script text that is not JSON; any other
        // value is serialised.
        if (route.contains("body")) entry.body = route["body"].is_string() ? route["body"].get<std::string>() : route["body"].dump();
        entry.delay = std::chrono::milliseconds(route.value("delayMs", 0));
        if (route.contains("times")) {
          // `answer` counts down first and then compares with zero, so the count has to start at 1
          // or more to expire.
          if (!route["times"].is_number_integer() || route["times"].get<int>() < 1) return "`times` must be a positive number";
          entry.times = route["times"].get<int>();
        }
        overrides_[{route["method"].get<std::string>(), route["path"].get<std::string>()}] = entry;
      }
    }
    if (script.contains("release")) {
      const json& release = script["release"];
      if (release.is_null()) {
        release_.reset();
      } else {
        if (!release.is_object() || !release.contains("version") || !release.contains("package") ||
            !release.contains("signature"))
          return "a release needs a version, a package and a signature";
        auto package = decode_base64(release["package"].get<std::string>());
        if (!package) return "the release package is not Base64";
        // Filled in a local first, so a field of the wrong type that throws while being read
        // leaves the previous release in place.
        Release next;
        next.version = release["version"];
        next.notes = release.value("notes", json());
        next.pub_date = release.value("pubDate", json());
        next.package = std::move(*package);
        next.signature = release["signature"];
        // At least one piece, because `model` divides by this number.
        next.pieces = std::max<std::size_t>(1, release.value("pieces", 4));
        next.piece_delay = std::chrono::milliseconds(release.value("pieceDelayMs", 50));
        release_ = std::move(next);
      }
    }
  }
  if (script.contains("repositories")) {
    if (!script["repositories"].is_array()) return "`repositories` must be a list";
    {
      std::lock_guard lock(mutex_);
      repositories_.clear();
    }
    for (const auto& entry : script["repositories"])
      if (auto error = add_repository(entry)) return error;
  }
  return std::nullopt;
}

// A scripted route is looked up before the model sees the request, so one with a status answers
// without a token check. One without a status only adds its delay to the model's answer.
FakeResponse ScriptedGitHub::answer(const FakeRequest& request) {
  std::optional<Override> override;
  {
    std::lock_guard lock(mutex_);
    auto found = overrides_.find({request.method, request.path});
    if (found != overrides_.end()) {
      // Copied, because the entry may be erased on the next line and a new script may replace the
      // map once the lock is gone.
      override = found->second;
      // With `times` 2 the first request leaves 1, the second reaches 0 and removes the entry, and
      // the third goes to the model. Routes that only delay are counted too.
      if (found->second.times && --*found->second.times == 0) overrides_.erase(found);
    }
  }
  if (override && override->status) {
    FakeResponse response = FakeResponse::json(*override->status, override->body);
    response.delay = override->delay;
    return response;
  }
  FakeResponse response = model(request);
  if (override) response.delay += override->delay;
  return response;
}

FakeResponse ScriptedGitHub::model(const FakeRequest& request) {
  // The release package is fetched from its own address without the token, as from a storage host.
  if (request.method == "GET" && request.path == kPackagePath) {
    std::lock_guard lock(mutex_);
    if (!release_) return not_found();
    FakeResponse response;
    response.content_type = "application/octet-stream";
    const std::string& bytes = release_->package;
    // Rounds up so that no more than the wanted number of pieces results: 10 bytes in 4 pieces
    // give (10 + 3) / 4 = 3, sent as 3, 3, 3 and 1. Few bytes can give fewer pieces: 5 bytes are
    // sent as 2, 2 and 1.
    const std::size_t size = (bytes.size() + release_->pieces - 1) / release_->pieces;
    for (std::size_t at = 0; at < bytes.size(); at += std::max<std::size_t>(size, 1))
      response.pieces.push_back(bytes.substr(at, size));
    // An empty package skips the loop, so it is represented by one empty piece.
    if (response.pieces.empty()) response.pieces.push_back("");
    response.piece_delay = release_->piece_delay;
    return response;
  }

  {
    std::lock_guard lock(mutex_);
    const std::string authorization = request.header("Authorization");
    // "Bearer " has 7 characters. Another scheme leaves the token empty, which is refused even
    // when the script lists no tokens.
    const std::string token = authorization.starts_with("Bearer ") ? authorization.substr(7) : "";
    if (token.empty() || (!tokens_.empty() && !tokens_.contains(token)))
      return json_answer(401, {{"message", "Bad credentials"}});
  }

  // These come before the general "/repos/" handling, which would look the channel up among the
  // scripted repositories. The repository itself answers without a release; the other three need
  // one.
  if (request.path == kManifestPath || request.path == kChannelManifest || request.path == kChannelRepository ||
      request.path == kAssetPath) {
    std::lock_guard lock(mutex_);
    if (request.path == kChannelRepository) return json_answer(200, {{"private", true}, {"archived", false}});
    if (!release_) return not_found();
    if (request.path == kAssetPath) {
      // The redirect leads to another host name, localhost, where the package branch above answers
      // ahead of the token check.
      FakeResponse response;
      response.status = 302;
      response.content_type = "";
      response.headers = {{"Location", fake_.url("localhost") + std::string(kPackagePath)}};
      return response;
    }
    json manifest = {{"version", release_->version},
                     {"notes", release_->notes},
                     {"pub_date", release_->pub_date},
                     {"platforms",
                      {{"linux-x86_64",
                        {{"url", fake_.url() + std::string(kAssetPath)}, {"signature", release_->signature}}}}}};
    return json_answer(200, manifest);
  }

  if (request.method == "GET" && request.path == "/user") {
    std::lock_guard lock(mutex_);
    return json_answer(200, {{"login", login_}});
  }
  if (request.method == "POST" && request.path == "/graphql") return listing(request);
  if (request.method == "POST" && request.path == "/user/repos") return create_repository(request);

  // Everything after owner and name is joined again: "/repos/o/r/git/ref/heads/a/b" passes on
  // "/git/ref/heads/a/b", so branch names may contain slashes. "/repos/o/r" passes on an empty
  // rest.
  auto parts = segments(request.path);
  if (parts.size() >= 3 && parts[0] == "repos") {
    std::string rest;
    for (std::size_t i = 3; i < parts.size(); ++i) rest += "/" + parts[i];
    return repository_route(request, parts[1], parts[2], rest);
  }
  return not_found();
}

FakeResponse ScriptedGitHub::listing(const FakeRequest& request) const {
  // Pages of 100, as GitHub gives them: the cursor is where the next page starts.
  constexpr std::size_t kPage = 100;
  // Parsing without exceptions gives a discarded value for malformed text, which is not an object,
  // so the listing then starts at the first page.
  const json body = json::parse(request.body, nullptr, false);
  std::size_t start = 0;
  if (body.is_object() && body.contains("variables") && body["variables"].is_object() &&
      body["variables"].contains("cursor") && body["variables"]["cursor"].is_string()) {
    start = std::stoul(body["variables"]["cursor"].get<std::string>());
  }
  std::lock_guard lock(mutex_);
  json nodes = json::array();
  std::size_t index = 0;
  // The map is sorted by "owner/name", so a numeric cursor keeps its meaning between requests
  // while the set of repositories stays the same.
  for (const auto& [key, node] : repositories_) {
    if (index++ < start) continue;
    if (nodes.size() == kPage) break;
    json listed = node;
    listed.erase("owner");
    listed.erase("readme");
    nodes.push_back(listed);
  }
  // With 250 repositories the pages end at 100, 200 and 250; the last has no next page and a null
  // cursor. Exactly 100 fill one page without a second.
  const std::size_t end = start + nodes.size();
  const bool more = end < repositories_.size();
  return json_answer(200, {{"data",
                            {{"viewer",
                              {{"login", login_},
                               {"repositories",
                                {{"pageInfo", {{"hasNextPage", more}, {"endCursor", more ? json(std::to_string(end)) : json(nullptr)}}},
                                 {"nodes", nodes}}}}}}}});
}

FakeResponse ScriptedGitHub::create_repository(const FakeRequest& request) {
  json body = json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("name") || !body["name"].is_string())
    return json_answer(422, {{"message", "Validation Failed"}});
  std::string login;
  {
    std::lock_guard lock(mutex_);
    login = login_;
    if (repositories_.contains(login + "/" + body["name"].get<std::string>()))
      return json_answer(422, {{"message", "Repository creation failed."},
                               {"errors", {{{"message", "name already exists on this account"}}}}});
  }
  // No owner is passed, so `add_repository` uses the login. An empty description is left out and
  // stays null in the listing.
  json entry = {{"name", body["name"]}, {"isPrivate", body.value("private", false)}};
  if (body.contains("description") && body["description"].is_string() && !body["description"].get<std::string>().empty())
    entry["description"] = body["description"];
  if (auto error = add_repository(entry)) return json_answer(422, {{"message", *error}});
  const std::string name = body["name"];
  return json_answer(201, {{"html_url", "https://github.com/" + login + "/" + name}, {"owner", {{"login", login}}}});
}

FakeResponse ScriptedGitHub::repository_route(const FakeRequest& request, const std::string& owner,
                                              const std::string& name, const std::string& rest) {
  const std::string key = owner + "/" + name;
  // A `unique_lock`, so that the branches working on disk can release it early. `node` refers into
  // the map and must not be used after that.
  std::unique_lock lock(mutex_);
  auto found = repositories_.find(key);
  if (found == repositories_.end()) return not_found();
  json& node = found->second;

  if (rest.empty() && request.method == "GET")
    return json_answer(200, {{"name", name},
                             {"private", node["isPrivate"]},
                             {"archived", node["isArchived"]},
                             {"owner", {{"login", owner}}}});
  if (rest.empty() && request.method == "PATCH") {
    json body = json::parse(request.body, nullptr, false);
    if (!body.is_object()) return json_answer(422, {{"message", "Problems parsing JSON"}});
    if (body.contains("private")) node["isPrivate"] = body["private"];
    if (body.contains("archived")) node["isArchived"] = body["archived"];
    return json_answer(200, {{"name", name}, {"private", node["isPrivate"]}, {"archived", node["isArchived"]}});
  }
  if (rest.empty() && request.method == "DELETE") {
    // Removed from the map first, so later requests get 404 while the folder is still being
    // deleted without the lock.
    repositories_.erase(found);
    lock.unlock();
    std::error_code ignored;
    fs::remove_all(bare_of(owner, name), ignored);
    FakeResponse response;
    response.status = 204;
    response.content_type = "";
    return response;
  }
  if (rest == "/readme" && request.method == "GET") {
    if (!node.contains("readme") || !node["readme"].is_string()) return not_found();
    FakeResponse response = FakeResponse::json(200, node["readme"].get<std::string>());
    response.content_type = "text/html";
    return response;
  }
  const std::string heads = "/git/ref/heads/";
  if (rest.starts_with(heads) && request.method == "GET") {
    const std::string branch = rest.substr(heads.size());
    lock.unlock();
    // The command runs inside the bare repository, hence `--git-dir=.`. With `--verify` a missing
    // ref makes it fail, which becomes 404; that includes "main" in a new repository without
    // commits.
    auto sha = git::output(bare_of(owner, name), {"--git-dir=.", "rev-parse", "--verify", "-q", "refs/heads/" + branch}, "rev-parse");
    if (!sha) return not_found();
    return json_answer(200, {{"ref", "refs/heads/" + branch}, {"object", {{"sha", git::trimmed(*sha)}}}});
  }
  return not_found();
}

}  // namespace quillbox::testhost

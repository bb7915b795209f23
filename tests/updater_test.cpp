// The self-update: channel status, update check, download vetting, signature checks with keys and
// signatures made by Debian's minisign at test time, progress events, the atomic installation, and
// the update key as a build setting (a nested build with a key made here).
#include "updater.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "auth.hpp"
#include "json/record.hpp"
#include "log.hpp"
#include "platform/process.hpp"
#include "support/fake_credentials.hpp"
#include "support/fake_github.hpp"
#include "support/files.hpp"
#include "support/request_gate.hpp"
#include "support/slowdown.hpp"
#include "update_commands.hpp"

namespace quillbox::updater {
namespace {

using quillbox::testing::FakeCredentialStore;
using quillbox::testing::FakeGitHub;
using quillbox::testing::FakeRequest;
using quillbox::testing::FakeResponse;
using quillbox::testing::ScratchDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The length macro counts the closing NUL, so the buffer starts one character longer than the
// text. For example, 3 bytes give a buffer of 5 that is cut to the 4 characters of Base64.
std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Tells by the exit status whether the minisign program can be run. The fixtures below ask this
// first, because each key and signature they make needs the tool.
bool minisign_available() { return std::system("minisign -v >/dev/null 2>&1") == 0; }

/// A minisign key pair made for the test, and signatures made with it.
class SigningKey {
 public:
  // The key files are made without a password (-W), so signing never stops to ask for one, and -f
  // replaces files of the same name. The public key is the Base64 of the whole .pub file, comment
  // line included, which is the form parse_public_key takes.
  SigningKey(const ScratchDir& dir, const std::string& name) : dir_(dir), name_(name) {
    const std::string command = "minisign -G -W -f -p '" + dir / (name + ".pub") + "' -s '" + dir / (name + ".key") +
                                "' >/dev/null 2>&1";
    // A fatal assertion returns from the function it stands in, which gtest does not allow in a
    // constructor. A failed command is therefore recorded and the constructor goes on.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    pubkey = base64(quillbox::testing::read_file(dir / (name + ".pub")));
  }
  /// The Base64 text of the .minisig file for `content`.
  std::string sign(const std::string& content, bool legacy = false) const {
    // The content and its signature go to fixed names built from the key's name, so each call
    // replaces the files of the one before. A test that wants a .minisig from disk must read it
    // before the same key signs again.
    const std::string file = dir_ / (name_ + "-package");
    quillbox::testing::write_file(file, content);
    // With -l minisign signs the content itself, and without it a hash of the content. The text
    // after -t becomes the trusted comment, which one test looks for and alters.
    const std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + dir_ / (name_ + ".key") +
                                "' -m '" + file + "' -x '" + file + ".minisig' -t 'quillbox test release' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return base64(quillbox::testing::read_file(file + ".minisig"));
  }

  std::string pubkey;

 private:
  // Held by reference, so the directory must outlive the key. The fixtures ensure this by
  // declaring dir before any key that uses it.
  const ScratchDir& dir_;
  std::string name_;
};

class SignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the bodies can use minisign
    // without checking again.
    if (!minisign_available()) GTEST_SKIP() << "minisign is not installed";
  }
  ScratchDir dir;
};

// One good signature is checked first, then each way of spoiling it is tried alone: changed
// content, another key, the legacy form and an altered trusted comment. The expected messages
// differ, so a refusal for the wrong reason fails the test too.
TEST_F(SignatureTest, AcceptsOnlyPrehashedSignaturesOfTheKeyOverTheExactContent) {
  SigningKey key(dir, "release");
  SigningKey other(dir, "other");
  auto public_key = parse_public_key(key.pubkey);
  ASSERT_TRUE(public_key) << public_key.error();
  // The literal is split after \x7f because the E that follows would otherwise be read as another
  // hex digit. The explicit length of 17 covers the first line, and with the 4000 x characters the
  // package has 4017 bytes.
  const std::string package = std::string("\x7f" "ELF new program\n", 17) + std::string(4000, 'x');
  const std::string good = key.sign(package);
  // Read here because the legacy signing further down writes to the same release-package.minisig
  // file.
  std::string signature_file = quillbox::testing::read_file(dir / "release-package.minisig");

  EXPECT_TRUE(verify_signature(*public_key, good, digest(package)));

  std::string tampered = package;
  // Flips a single bit inside the run of x characters, turning one x into y. The length stays the
  // same, so the content alone tells the two packages apart.
  tampered[2000] ^= 1;
  EXPECT_EQ(verify_signature(*public_key, good, digest(tampered)), fail("the package signature does not match its content"));

  auto wrong_key = verify_signature(*public_key, other.sign(package), digest(package));
  ASSERT_FALSE(wrong_key);
  // The rest of the message depends on key ids made at test time, so the fixed beginning is
  // compared.
  EXPECT_THAT(wrong_key.error(), StartsWith("the package was signed with key "));

  EXPECT_EQ(verify_signature(*public_key, key.sign(package, /*legacy=*/true), digest(package)),
            fail("legacy signatures over the whole file are not accepted"));

  // The trusted comment is covered by the global signature.
  auto at = signature_file.find("quillbox test release");
  ASSERT_NE(at, std::string::npos);
  // The replacement has the same 8 characters in capitals, so the line layout and both signature
  // lines stay intact and the changed comment is the sole difference.
  signature_file.replace(at, 8, "QUILLBOX");
  EXPECT_EQ(verify_signature(*public_key, base64(signature_file), digest(package)),
            fail("the trusted comment of the signature was altered"));
}

// Checks the key compiled into this build, so a build setting that yields an unusable key shows up
// here and not at a user's first update. The second value shows that the parser does refuse text
// that holds no key.
TEST(UpdaterParts, BuiltInKeyIsAMinisignKey) {
  auto key = parse_public_key(config::updater().pubkey);
  ASSERT_TRUE(key) << key.error();
  EXPECT_FALSE(parse_public_key("bm90IGEga2V5"));
}

TEST(UpdaterParts, VersionsDatesAndManifests) {
  // The result is dereferenced without a check, so each text passed to this helper must be a valid
  // version.
  auto v = [](std::string_view text) { return *config::parse_version(text); };
  EXPECT_LT(compare_versions(v("0.4.0"), v("0.4.1")), 0);
  // Number parts compare as numbers: 9 is less than 10, although the text "9" sorts after "10".
  EXPECT_LT(compare_versions(v("0.9.0"), v("0.10.0")), 0);
  // A pre-release ranks below its release. When one pre-release is the beginning of another, as
  // alpha is of alpha.1, the longer one is newer.
  EXPECT_LT(compare_versions(v("1.0.0-rc.1"), v("1.0.0")), 0);
  EXPECT_LT(compare_versions(v("1.0.0-alpha"), v("1.0.0-alpha.1")), 0);
  // Numeric pre-release parts also compare as numbers, so alpha.2 comes before alpha.10. In the
  // next line a numeric part ranks below a word.
  EXPECT_LT(compare_versions(v("1.0.0-alpha.2"), v("1.0.0-alpha.10")), 0);
  EXPECT_LT(compare_versions(v("1.0.0-1"), v("1.0.0-alpha")), 0);
  // Build metadata after the plus sign takes no part in the order, so two builds of one version
  // are equal and neither counts as an update to the other.
  EXPECT_EQ(compare_versions(v("1.0.0+build.1"), v("1.0.0+build.2")), 0);
  EXPECT_GT(compare_versions(v("2.0.0"), v("1.99.99")), 0);

  // Parses and formats in one step, with "none" standing for a refused text, so good and bad dates
  // can be listed in the same way.
  auto date = [](std::string_view text) {
    auto parsed = parse_rfc3339(text);
    return parsed ? models::format_date_text(*parsed) : std::string("none");
  };
  // The formatted hour has no leading zero while minutes and seconds keep theirs, and a missing
  // fraction is written as .0. So 09:05:07Z becomes 9:05:07.0 with the offset +00:00:00.
  EXPECT_EQ(date("2025-06-01T09:05:07Z"), "2025-06-01 9:05:07.0 +00:00:00");
  // The time stays in its own offset and is not converted to UTC: 21:30 at +02:00 is still shown
  // as 21:30.
  EXPECT_EQ(date("2025-06-01T21:30:00.25+02:00"), "2025-06-01 21:30:00.25 +02:00:00");
  EXPECT_EQ(date("2024-02-29T00:00:00.000000001-05:30"), "2024-02-29 0:00:00.000000001 -05:30:00");
  // 29 February exists in 2024 but not in 2025, so the calendar is checked and not just the
  // digits. The next text lacks the T, the seconds and the offset.
  EXPECT_EQ(date("2025-02-29T00:00:00Z"), "none");
  EXPECT_EQ(date("2025-06-01 09:05"), "none");

  using github::valid_updater_manifest;
  // Taking value() requires that the text was readable JSON. A false below therefore means
  // well-formed JSON with unusable content, which is a different outcome from the parse error at
  // the end of this test.
  auto manifest = [](const char* text) { return valid_updater_manifest(text).value(); };
  EXPECT_TRUE(manifest(R"({"version":"0.5.0","platforms":{"linux-x86_64":{}}})"));
  // A version made up of spaces and tabs counts as missing. The cases after it cover an empty
  // platforms object, an array in its place, a version that is a number and a manifest wrapped in
  // an array.
  EXPECT_FALSE(manifest(R"({"version":" \t","platforms":{"linux-x86_64":{}}})"));
  EXPECT_FALSE(manifest(R"({"version":"0.5.0","platforms":{}})"));
  EXPECT_FALSE(manifest(R"({"version":"0.5.0","platforms":[1]})"));
  EXPECT_FALSE(manifest(R"({"version":5,"platforms":{"a":1}})"));
  EXPECT_FALSE(manifest(R"([{"version":"0.5.0","platforms":{"a":1}}])"));
  // Unknown members such as x are ignored, and a repeated version member does not make the
  // manifest invalid.
  EXPECT_TRUE(manifest(R"({"version":"0.5.0","platforms":{"a":1},"x":[0,0,0],"version":"0.6"})"));
  // The text ends right after the colon, which is its 11th character, and the error names that
  // column.
  EXPECT_EQ(valid_updater_manifest(R"({"version":)"), fail("EOF while parsing a value at line 1 column 11"));
}

TEST(UpdaterParts, DownloadAddressVetting) {
  const std::string api = "https://api.github.com";
  const std::string asset = api + "/repos/kelvarin/quillbox/releases/assets/";
  // The last path segment must be a number that fits in 64 unsigned bits: 18446744073709551615 is
  // the largest such value and passes, while one more is refused. A leading plus is accepted.
  // Scheme and host may be in capitals and the default port 443 may be written out, but a query, a
  // fragment or user details are refused, even an empty query or fragment.
  const std::vector<std::pair<std::string, bool>> cases = {
      {asset + "123456", true},
      {asset + "+42", true},
      {asset + "18446744073709551615", true},
      {"HTTPS://API.GITHUB.COM/repos/kelvarin/quillbox/releases/assets/7", true},
      {"https://api.github.com:443/repos/kelvarin/quillbox/releases/assets/7", true},
      {asset + "18446744073709551616", false},
      {"http://api.github.com/repos/kelvarin/quillbox/releases/assets/7", false},
      {"https://objects.example.com/repos/kelvarin/quillbox/releases/assets/7", false},
      {"https://api.github.com:8443/repos/kelvarin/quillbox/releases/assets/7", false},
      {asset + "7?download=1", false},
      {asset + "7?", false},
      {asset + "7#", false},
      {"https://user@api.github.com/repos/kelvarin/quillbox/releases/assets/7", false},
      {"https://user:pw@api.github.com/repos/kelvarin/quillbox/releases/assets/7", false},
      {asset, false},
      {asset + "7a", false},
      {asset + "latest", false},
      {asset + "repos/kelvarin/quillbox/releases/assets/7", false},
      {"https://api.github.com/repos/kelvarin/quillbox/releases/assets/repos/kelvarin/quillbox/releases/assets/7", false},
      {"https://api.github.com/repos/other/quillbox/releases/assets/7", false},
      {"not a url", false},
  };
  for (const auto& [address, trusted] : cases) {
    Update update;
    update.download_url = address;
    // The address is measured against the API base passed in, which is how the flow tests below
    // can offer downloads from the fake server.
    auto vetted = commands::validate_update_download(update, api);
    EXPECT_EQ(vetted.has_value(), trusted) << address;
    if (!vetted) {
      EXPECT_EQ(vetted.error(), "The update manifest contains an untrusted download URL");
    }
  }
}

TEST(UpdaterParts, ProgressReportsEachPieceThenTheBytesReceived) {
  std::vector<std::string> events;
  // Records each event as its name and payload in one string, so the expected list checks order,
  // names and the exact JSON together.
  commands::UpdateProgress progress([&](std::string_view event, std::string_view payload) -> Result<void> {
    events.push_back(std::string(event) + " " + std::string(payload));
    return {};
  });
  // The callers pass the size of each piece, while the events carry the running sum: 10, then 10 +
  // 20 = 30, then 30 + 5 = 35. The finishing event repeats the sum and gives it as the total as
  // well.
  progress.piece(10, 35);
  progress.piece(20, 35);
  progress.piece(5, 35);
  progress.finished();
  EXPECT_THAT(events, ElementsAre(R"(app-update-progress {"downloaded":10,"total":35,"finished":false})",
                                  R"(app-update-progress {"downloaded":30,"total":35,"finished":false})",
                                  R"(app-update-progress {"downloaded":35,"total":35,"finished":false})",
                                  R"(app-update-progress {"downloaded":35,"total":35,"finished":true})"));

  std::vector<std::string> warnings;
  log::set_sink([&](log::Level, std::string_view target, std::string_view message) {
    warnings.push_back(std::string(target) + " " + std::string(message));
  });
  // An event that cannot be delivered is logged as a warning and stops nothing: the later calls
  // still try, and each one logs its own line.
  commands::UpdateProgress failing([](std::string_view, std::string_view) -> Result<void> { return fail("page gone"); });
  // The next piece would take the sum of received bytes past the largest 64-bit value. The reports
  // must go on regardless, so three warnings are expected.
  failing.piece(std::numeric_limits<std::uint64_t>::max(), std::nullopt);
  failing.piece(5, std::nullopt);
  failing.finished();
  // The sink refers to the local warnings vector, so it has to be removed before this test ends
  // and the vector is gone.
  log::set_sink(nullptr);
  EXPECT_THAT(warnings, ElementsAre("quillbox_lib::commands Could not emit Quillbox update progress: page gone",
                                    "quillbox_lib::commands Could not emit Quillbox update progress: page gone",
                                    "quillbox_lib::commands Could not emit Quillbox update completion: page gone"));
}

// ---- Against the fake GitHub -------------------------------------------------------------------------------------

constexpr const char* kManifestPath = "/kelvarin/quillbox/updater-manifest/latest.json";
// Has the shape that the download vetting accepts, with 4711 as the asset number.
constexpr const char* kAssetPath = "/repos/kelvarin/quillbox/releases/assets/4711";

// Sets up an installed program of version 0.4.0, a stored token, a release key and an update
// environment that points at a fake GitHub. A test typically offers a manifest, serves a package
// and calls install, then looks at the program file, the recorded events and the requests the
// server received.
class UpdateFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!minisign_available()) GTEST_SKIP() << "minisign is not installed";
    key = std::make_unique<SigningKey>(dir, "release");
    store.put(auth::kService, auth::kAccount, "tok");
    program = dir / "quillbox";
    quillbox::testing::write_file(program, "old program");
    // The replaced program must still be executable afterwards, and the installation test compares
    // the mode with this 0755.
    chmod(program.c_str(), 0755);
    environment.endpoints = {fake.url() + kManifestPath};
    environment.pubkey = key->pubkey;
    environment.current_version = "0.4.0";
    environment.install_path = program;
    // The download vetting compares addresses with this base, so asset addresses on the fake
    // server pass as those on the real API would.
    environment.api_base = fake.url();
    environment.ca_file = fake.ca_file();
    // Must equal the platform key used in the manifest that offer builds, or no package would be
    // found for this program.
    environment.target = "linux-x86_64";
  }

  // Answers the two requests that the channel status needs: access to the repository, then the
  // manifest in it. The update check depends on both, while install goes straight to the manifest
  // endpoint and works without them.
  void publish_channel() {
    fake.route("GET", "/repos/kelvarin/quillbox", FakeResponse::json(200, R"({"private":true})"));
    fake.route("GET", "/repos/kelvarin/quillbox/contents/latest.json?ref=updater-manifest",
               FakeResponse::json(200, R"({"version":"0.5.0","platforms":{"linux-x86_64":{}}})"));
  }

  /// Offers `version` whose package is `package` (signed with `signature`, by default the release key's).
  void offer(const std::string& version, const std::string& package, std::optional<std::string> signature = std::nullopt,
             std::string url = "") {
    // The release key signs the package only when no signature is passed in. The signature belongs
    // to the package named here, not to the bytes served later, so a test can offer one content
    // and serve another.
    nlohmann::json manifest = {
        {"version", version},
        {"notes", "Faster scans"},
        {"pub_date", "2025-06-01T21:30:00.25+02:00"},
        {"platforms",
         {{"linux-x86_64",
           {{"url", url.empty() ? fake.url() + kAssetPath : url}, {"signature", signature ? *signature : key->sign(package)}}}}}};
    fake.route("GET", kManifestPath, FakeResponse::json(200, manifest.dump()));
  }

  void serve_package(const std::vector<std::string>& pieces, bool content_length = true) {
    // The asset address redirects to the same server under the name localhost. To the client that
    // is another host, which lets a test check that the token is not passed on to it.
    fake.route("GET", kAssetPath,
               FakeResponse{.status = 302, .content_type = "", .headers = {{"Location", fake.url("localhost") + "/objects/pkg"}}});
    // The pause between pieces makes it likely that they arrive one by one. Pieces may still be
    // joined on the way, so the tests do not count on an exact number of events.
    fake.route("GET", "/objects/pkg",
               FakeResponse{.status = 200,
                            .content_type = "application/octet-stream",
                            .pieces = pieces,
                            .piece_delay = std::chrono::milliseconds(20),
                            .content_length = content_length});
  }

  Result<void> install(const std::string& expected) {
    // The expected version travels with the request, as it would from a user who has confirmed it.
    // Each payload is parsed back into a progress record, so a malformed event fails the test as
    // well.
    return commands::install_app_update(store, environment, {expected}, [this](std::string_view event, std::string_view payload) -> Result<void> {
      std::lock_guard lock(events_mutex);
      events.push_back(json::read_text<models::AppUpdateProgress>(payload).value());
      EXPECT_EQ(event, "app-update-progress");
      return {};
    });
  }

  std::vector<std::string> paths_requested() {
    std::vector<std::string> paths;
    // Holds paths without their query strings, since the fake server records the query separately.
    for (const auto& request : fake.requests()) paths.push_back(request.path);
    return paths;
  }

  // Members are built in this order and destroyed in reverse. The server must come first because
  // the client below is created from its address, and dir must precede key, which keeps a
  // reference to it.
  FakeGitHub fake;
  ScratchDir dir;
  // Created in SetUp and not with the fixture, because a key can be made only after minisign has
  // been found.
  std::unique_ptr<SigningKey> key;
  FakeCredentialStore store;
  std::string program;
  commands::UpdateEnvironment environment;
  std::mutex events_mutex;
  std::vector<models::AppUpdateProgress> events;
  std::shared_ptr<github::GitHubClient> client =
      *github::GitHubClient::create({.api_base = fake.url(), .ca_file = fake.ca_file()});
};

TEST_F(UpdateFlowTest, ChannelStatusFromTheTwoRestRequests) {
  using Status = models::AppUpdateChannelStatus;
  // A repository that the token cannot see answers 404, which is read as a lack of permission. The
  // status is then settled, so the manifest is not requested and the server has seen one request.
  fake.route("GET", "/repos/kelvarin/quillbox", FakeResponse::json(404, R"({"message":"Not Found"})"));
  EXPECT_EQ(client->updater_manifest_status("tok"), Status::PermissionRequired);
  EXPECT_EQ(fake.requests().size(), 1u);

  publish_channel();
  EXPECT_EQ(client->updater_manifest_status("tok"), Status::Published);
  auto manifest_request = fake.requests().back();
  EXPECT_EQ(manifest_request.query, "ref=updater-manifest");
  // Two Accept values are sent, the general one and the one that asks for the raw file, and their
  // order is checked too.
  EXPECT_THAT(manifest_request.header_values("Accept"),
              ElementsAre("application/vnd.github+json", "application/vnd.github.raw+json"));

  const std::string manifest_path = "/repos/kelvarin/quillbox/contents/latest.json?ref=updater-manifest";
  struct Case {
    FakeResponse response;
    Result<Status> expected;
  };
  // With the repository reachable, the manifest's own answer decides: 404 means that nothing has
  // been published, while 403 is again a permission problem. Incomplete metadata and server errors
  // are failures and not a status.
  const std::vector<Case> cases = {
      {FakeResponse::json(404, "{}"), Status::NotPublished},
      {FakeResponse::json(403, "{}"), Status::PermissionRequired},
      {FakeResponse::json(200, R"({"version":"  ","platforms":{"linux-x86_64":{}}})"),
       fail("The Quillbox update channel contains incomplete release metadata")},
      {FakeResponse::json(200, R"([])"), fail("The Quillbox update channel contains incomplete release metadata")},
      {FakeResponse::json(500, R"({"message":"boom"})"), fail("Quillbox update channel failed (500 Internal Server Error): boom")},
  };
  for (const auto& c : cases) {
    // Registering the same route again replaces its answer, so each case starts from the response
    // set here.
    fake.route("GET", manifest_path, c.response);
    EXPECT_EQ(client->updater_manifest_status("tok"), c.expected) << c.response.body;
  }
  fake.route("GET", manifest_path, FakeResponse::json(200, "{not json"));
  auto invalid = client->updater_manifest_status("tok");
  ASSERT_FALSE(invalid);
  // The parser's own message follows this prefix, so only the beginning is compared.
  EXPECT_THAT(invalid.error(), StartsWith("The Quillbox update channel returned invalid release metadata: "));

  // An empty body offers no message to quote, so the status text stands in for it and appears
  // twice in the error.
  fake.route("GET", "/repos/kelvarin/quillbox", FakeResponse::json(502, ""));
  EXPECT_EQ(client->updater_manifest_status("tok"),
            fail("Quillbox update repository access failed (502 Bad Gateway): 502 Bad Gateway"));
}

TEST_F(UpdateFlowTest, CheckOffersOnlyNewerVettedUpdates) {
  (void)store.remove(auth::kService, auth::kAccount);
  // A missing token and a credential store that cannot be reached give the same message, and both
  // stop the check before any request is sent.
  EXPECT_EQ(commands::check_app_update(*client, store, environment),
            fail("Connect GitHub before checking updates from Quillbox's private release repository"));
  store.get_failure = platform::CredentialError{platform::CredentialError::Kind::Unavailable, "no bus"};
  EXPECT_EQ(commands::check_app_update(*client, store, environment),
            fail("Connect GitHub before checking updates from Quillbox's private release repository"));
  store.get_failure.reset();
  EXPECT_TRUE(fake.requests().empty());
  store.put(auth::kService, auth::kAccount, "tok");

  publish_channel();
  // The offered version equals the running 0.4.0, so there is no update, although the channel
  // counts as published.
  offer("0.4.0", "same");
  auto same = commands::check_app_update(*client, store, environment);
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(json::write_compact(*same), R"({"channelStatus":"published","update":null})");
  // The manifest endpoint is asked last, after the two status requests, which is why the newest
  // recorded request is the one to inspect.
  const auto manifest_request = fake.requests().back();
  EXPECT_EQ(manifest_request.path, kManifestPath);
  EXPECT_EQ(manifest_request.header("Authorization"), "Bearer tok");
  EXPECT_EQ(manifest_request.header("Accept"), "application/octet-stream");

  offer("0.5.0", "new");
  auto newer = commands::check_app_update(*client, store, environment);
  ASSERT_TRUE(newer) << newer.error();
  EXPECT_EQ(json::write_compact(*newer),
            R"({"channelStatus":"published","update":{"currentVersion":"0.4.0","version":"0.5.0","body":"Faster scans","date":"2025-06-01 21:30:00.25 +02:00:00"}})");

  // A newer version with a foreign download address makes the whole check fail, so the user is
  // never offered something that could not be installed.
  offer("0.5.0", "new", std::nullopt, "https://objects.example.com/quillbox.bin");
  EXPECT_EQ(commands::check_app_update(*client, store, environment),
            fail("The update manifest contains an untrusted download URL"));

  fake.route("GET", kManifestPath, FakeResponse::json(404, "{}"));
  EXPECT_EQ(commands::check_app_update(*client, store, environment),
            fail("Could not check for Quillbox updates: the update endpoint answered 404 Not Found"));

  // An unusable key is reported as a failed start of the updater. This comes last because the
  // environment stays changed for the rest of the test.
  environment.pubkey = "bm90IGEga2V5";
  auto no_key = commands::check_app_update(*client, store, environment);
  ASSERT_FALSE(no_key);
  EXPECT_THAT(no_key.error(), StartsWith("Could not initialize the Quillbox updater: "));
}

TEST_F(UpdateFlowTest, GoodPackageReplacesTheProgramAtomically) {
  // The sizes 10, 20 and 5 add up to the 35 bytes expected in the events below.
  const std::vector<std::string> pieces = {std::string(10, 'a'), std::string(20, 'b'), std::string(5, 'c')};
  const std::string package = pieces[0] + pieces[1] + pieces[2];
  offer("0.5.0", package);
  serve_package(pieces);
  struct stat before {};
  ASSERT_EQ(stat(program.c_str(), &before), 0);

  auto installed = install("0.5.0");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(quillbox::testing::read_file(program), package);
  struct stat after {};
  ASSERT_EQ(stat(program.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // renamed over, not rewritten in place
  EXPECT_EQ(after.st_mode & 0777, 0755u);
  // The installer's temporary file sits next to the program, so a leftover would show up in this
  // directory listing.
  EXPECT_THAT(quillbox::testing::list_dir(dir.path()), ::testing::Not(::testing::Contains(StartsWith(".quillbox-update-"))));

  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back(), (models::AppUpdateProgress{35, 35, true}));
  // Looks at each event but the last. The number of bytes must grow strictly, while the number of
  // events is left open because pieces can be joined.
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_FALSE(events[i].finished);
    EXPECT_EQ(events[i].total, 35u);
    if (i > 0) {
      EXPECT_GT(events[i].downloaded, events[i - 1].downloaded);
    }
  }
  // The last progress event already reports all 35 bytes, so the completion event adds the
  // finished flag and no new data.
  EXPECT_EQ(events[events.size() - 2].downloaded, 35u);

  // The asset request carried the token; the redirected download on another host did not.
  auto received = fake.requests();
  ASSERT_GE(received.size(), 3u);
  // The requests end with the asset and then its redirect target, so the asset is the last but
  // one. The manifest request before them explains the minimum of three.
  const auto& asset = received[received.size() - 2];
  const auto& object = received.back();
  EXPECT_EQ(asset.path, kAssetPath);
  EXPECT_EQ(asset.header("Authorization"), "Bearer tok");
  EXPECT_EQ(asset.header("Accept"), "application/octet-stream");
  EXPECT_EQ(object.path, "/objects/pkg");
  EXPECT_FALSE(object.has_header("Authorization"));
}

TEST_F(UpdateFlowTest, WithoutContentLengthTotalsAreUnknownUntilTheEnd) {
  const std::vector<std::string> pieces = {"first piece ", "second piece"};
  offer("0.5.0", pieces[0] + pieces[1]);
  serve_package(pieces, /*content_length=*/false);
  auto installed = install("0.5.0");
  ASSERT_TRUE(installed) << installed.error();
  ASSERT_GE(events.size(), 2u);
  // Without a length header the total stays unknown while data arrives. The completion event can
  // fill it in from what was received: 12 + 12 = 24 bytes.
  for (size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].total, std::nullopt);
  EXPECT_EQ(events.back(), (models::AppUpdateProgress{24, 24, true}));
}

TEST_F(UpdateFlowTest, ChangedOrMissingUpdateDownloadsNothing) {
  offer("0.6.0", "newer");
  serve_package({"newer"});
  EXPECT_EQ(install("0.5.0"), fail("The available update changed from 0.5.0 to 0.6.0; review it before installing"));
  // The versions are compared exactly, so a trailing space is enough to count as a change.
  EXPECT_EQ(install("0.6.0 "), fail("The available update changed from 0.6.0  to 0.6.0; review it before installing"));
  offer("0.4.0", "same");
  EXPECT_EQ(install("0.4.0"), fail("No Quillbox update is currently available"));
  offer("0.6.0", "newer", std::nullopt, fake.url() + "/repos/kelvarin/quillbox/releases/assets/1?x");
  EXPECT_EQ(install("0.6.0"), fail("The update manifest contains an untrusted download URL"));
  // The line break in this token would start a second header. It is refused when the updater is
  // set up, before a request can carry it.
  store.put(auth::kService, auth::kAccount, "tok\nX-Injected: 1");
  EXPECT_EQ(install("0.6.0"), fail("Could not initialize the Quillbox updater: the Authorization header holds a "
                                   "character that cannot be sent"));
  // Across all these attempts the server saw requests for the manifest alone, so no refusal came
  // after a download had begun.
  EXPECT_THAT(paths_requested(), ::testing::Each(kManifestPath));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(quillbox::testing::read_file(program), "old program");
}

TEST_F(UpdateFlowTest, BadSignaturesFailAfterTheDownloadAndLeaveTheProgram) {
  SigningKey other(dir, "other");
  const std::string package = "new program";
  struct Case {
    std::string signature;
    std::string served;
    std::string message;
  };
  // The first served text has the same length as the signed one and differs in its last letter, so
  // the length cannot give it away.
  const std::vector<Case> cases = {
      {key->sign(package), "new progran", "the package signature does not match its content"},
      {other.sign(package), package, "the package was signed with key "},
      {key->sign(package, /*legacy=*/true), package, "legacy signatures over the whole file are not accepted"},
  };
  for (const auto& c : cases) {
    events.clear();
    offer("0.5.0", package, c.signature);
    serve_package({c.served});
    auto installed = install("0.5.0");
    ASSERT_FALSE(installed);
    EXPECT_THAT(installed.error(), StartsWith("Could not install the Quillbox update: " + c.message));
    ASSERT_FALSE(events.empty());
    // The completion event means that the download has ended, not that the package was accepted:
    // it is sent even though the signature check then fails.
    EXPECT_TRUE(events.back().finished);
    EXPECT_EQ(quillbox::testing::read_file(program), "old program");
    EXPECT_THAT(quillbox::testing::list_dir(dir.path()), ::testing::Not(::testing::Contains(StartsWith(".quillbox-update-"))));
  }

  // A refused download sends no completion event.
  events.clear();
  // Offers a good signature again, as the last case left a legacy one, so the failure below can
  // come only from the download.
  offer("0.5.0", package);
  fake.route("GET", kAssetPath, FakeResponse::json(404, R"({"message":"Not Found"})"));
  EXPECT_EQ(install("0.5.0"), fail("Could not install the Quillbox update: the download answered 404 Not Found"));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(quillbox::testing::read_file(program), "old program");
}

TEST_F(UpdateFlowTest, OneInstallationAtATime) {
  const std::vector<std::string> pieces = {"slow ", "package"};
  offer("0.5.0", pieces[0] + pieces[1]);
  // The package is held until the second installation was refused, however slow the machine.
  quillbox::testing::RequestGate gate;
  // The asset answers directly here, without a redirect, so the gate holds the very request that
  // the first installation is waiting on.
  fake.route("GET", kAssetPath,
             gate.hold(FakeResponse{.status = 200, .content_type = "application/octet-stream", .pieces = pieces}));
  // Written by the thread and read after the join, so it needs no lock.
  Result<void> first;
  std::thread running([&] { first = install("0.5.0"); });
  const bool downloading = gate.wait_for_waiting(1, quillbox::testing::scaled(std::chrono::milliseconds(10'000)));
  // This must not be a fatal assertion: leaving the test here would destroy a thread that is still
  // running, which ends the whole test program.
  EXPECT_TRUE(downloading) << "the first installation never asked for the package";
  if (downloading) {
    // Uses its own callback that does nothing, so the refused attempt cannot add to the events of
    // the first.
    EXPECT_EQ(commands::install_app_update(store, environment, {"0.5.0"},
                                           [](std::string_view, std::string_view) -> Result<void> { return {}; }),
              fail("Another Quillbox update is already being installed"));
  }
  // The gate must open before the join, or the first installation would wait for its package and
  // the test for the thread, without end.
  gate.open();
  running.join();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(quillbox::testing::read_file(program), "slow package");
}

// The running program resolved its file at start-up; the installer renames the update over it and
// the restart runs that file, so the new program runs. Started through a link: the link's target
// is replaced and the link stays.
TEST_F(UpdateFlowTest, TheRestartRunsTheInstalledUpdate) {
  namespace fs = std::filesystem;
  fs::create_directories(dir / "opt");
  fs::create_directories(dir / "bin");
  const std::string installed = dir / "opt/quillbox";
  // The probe is copied because the update will replace this file, and the one in the build
  // directory must survive for later runs.
  fs::copy_file(QUILLBOX_BINARY_DIR "/restart_probe", installed);
  fs::permissions(installed, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::create_symlink(installed, dir / "bin/quillbox");

  platform::process::Command command(dir / "bin/quillbox");
  command.args = {"--flag", "two words"};
  command.in = platform::process::Stdio::Pipe;
  command.out = platform::process::Stdio::Pipe;
  auto running = platform::process::spawn(command);
  ASSERT_TRUE(running) << running.error();
  // Reads one byte at a time so that nothing beyond the end character is taken from the pipe. With
  // nullopt no character compares equal, so it reads until the pipe is closed.
  const auto read_until = [&](std::optional<char> end) {
    std::string text;
    char c;
    while (::read(running->stdout_pipe.get(), &c, 1) == 1 && c != end) text += c;
    return text;
  };
  // Waiting for this line ensures that the probe resolved its path before the file is replaced.
  // The result is the target of the link, not the link itself.
  const std::string resolved = read_until('\n');
  EXPECT_EQ(resolved, fs::canonical(installed).string());

  // The shell's printf repeats its format for each argument, so the script shows where arguments
  // begin and end: "two words" must arrive as one and is printed in a single pair of brackets.
  const std::string update = "#!/bin/sh\nprintf 'new program:'\nprintf ' [%s]' \"$@\"\n";
  offer("0.5.0", update);
  serve_package({update});
  environment.install_path = resolved;
  auto done = install("0.5.0");
  ASSERT_TRUE(done) << done.error();

  // Sent only after the installation is complete, so the restart finds the new file under the
  // resolved path.
  ASSERT_TRUE(platform::process::write_all(running->stdin_pipe.get(), "restart\n"));
  (void)running->stdin_pipe.close();
  // The output goes on through the same pipe and shows that the new program ran with the original
  // arguments.
  EXPECT_EQ(read_until(std::nullopt), "new program: [--flag] [two words]");
  auto status = running->wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->success()) << status->describe();
  EXPECT_TRUE(fs::is_symlink(dir / "bin/quillbox"));
  EXPECT_EQ(fs::read_symlink(dir / "bin/quillbox"), installed);
  EXPECT_EQ(quillbox::testing::read_file(installed), update);
}

// ---- The update key as a build setting ------------------------------------------------------------------------

/// The key id minisign wrote into the comment line of a public-key file, as 16 digits: minisign
/// leaves off leading zeros there, the program and the build do not.
std::string key_id_of(const std::string& pub_file) {
  const std::string text = quillbox::testing::read_file(pub_file);
  const std::string prefix = "untrusted comment: minisign public key ";
  EXPECT_THAT(text, StartsWith(prefix));
  const std::string id = text.substr(prefix.size(), text.find('\n') - prefix.size());
  // An id of 15 digits gets one zero in front. The min keeps the subtraction from going below zero
  // should the text be longer than 16.
  return std::string(16 - std::min<std::size_t>(id.size(), 16), '0') + id;
}

/// Configures tests/update_key in `build` with `pubkey` as the update key, with this build's compiler and flags,
/// and builds it unless `configure_only`; false when a step fails. What the steps print goes to `log`.
bool build_with_key(const std::string& build, const std::string& log, const std::string& pubkey,
                    bool configure_only = false) {
  const std::string cmake = QUILLBOX_CMAKE_COMMAND;
  // The -C file sets up the cache before the project is configured, and the key is passed as a
  // cache entry of its own. The quotes keep paths with spaces, and an empty key, in one argument.
  std::string command = "'" + cmake + "' -C '" QUILLBOX_BINARY_DIR "/update-key-test/init.cmake' -G '" QUILLBOX_CMAKE_GENERATOR
                        "' -S '" QUILLBOX_SOURCE_DIR "/tests/update_key' -B '" + build + "' '-DQUILLBOX_UPDATE_PUBKEY=" +
                        pubkey + "' >'" + log + "' 2>&1";
  // The build runs only when the configuration succeeded, and it appends to the log so that the
  // configuration messages are kept.
  if (!configure_only) command += " && '" + cmake + "' --build '" + build + "' >>'" + log + "' 2>&1";
  return std::system(command.c_str()) == 0;
}

// A build made with another key (QUILLBOX_UPDATE_PUBKEY) installs what that key signed and nothing else,
// through the program's own state and command dispatch; this build, with the default key, refuses it.
TEST_F(UpdateFlowTest, TheBuiltInKeyIsTheOneTheBuildWasGiven) {
  // This directory has a fixed place in the build tree, so a later run configures it again, and
  // the key on the command line replaces the one in its cache.
  const std::string build = QUILLBOX_BINARY_DIR "/update-key-test/build";
  const std::string log = dir / "build.log";
  ASSERT_TRUE(build_with_key(build, log, key->pubkey)) << quillbox::testing::read_file(log);
  const std::string release_id = key_id_of(dir / "release.pub");
  EXPECT_THAT(quillbox::testing::read_file(log), HasSubstr("Update key: minisign key id " + release_id + "\n"));

  SigningKey other(dir, "other");
  const std::string package = "#!/bin/sh\necho new program\n";
  serve_package({package});
  std::filesystem::create_directories(dir / "home");
  // Puts the old program back before each run, so the file shows what this run alone did. The
  // unset variables leave HOME as the place for the probe's data, away from the real user's
  // settings. The last argument is the version to install.
  const auto run_probe = [&](const std::string& probe) {
    quillbox::testing::write_file(program, "old program");
    const std::string out = dir / "probe.out";
    const std::string command = "env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u BUILDS_DIR HOME='" + dir / "home" + "' '" +
                                probe + "' '" + fake.url() + "' '" + fake.ca_file().string() + "' '" + fake.url() +
                                kManifestPath + "' '" + program + "' 0.5.0 >'" + out + "' 2>&1";
    // The probe exits with success even when the installation is refused, so the outcome is read
    // from its output.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return quillbox::testing::read_file(out);
  };
  const std::string offered =
      R"(check_app_update: {"channelStatus":"published","update":{"currentVersion":"0.4.0","version":"0.5.0","body":"Faster scans","date":"2025-06-01 21:30:00.25 +02:00:00"}})"
      "\n";
  publish_channel();
  const std::string refused = "install_app_update: error: Could not install the Quillbox update: the package was signed with key ";

  offer("0.5.0", package);
  EXPECT_EQ(run_probe(build + "/update_key_probe"), offered + "install_app_update: null\n");
  EXPECT_EQ(quillbox::testing::read_file(program), package);

  // The same package signed by a key that this build was not given: the update is still offered,
  // because the signature is checked on installation, and the message names both key ids.
  offer("0.5.0", package, other.sign(package));
  EXPECT_EQ(run_probe(build + "/update_key_probe"),
            offered + refused + key_id_of(dir / "other.pub") + ", not with the update key " + release_id + "\n");
  EXPECT_EQ(quillbox::testing::read_file(program), "old program");

  // Now the release key's signature is refused by the probe of this build, whose key is a
  // different one. The message starts with the release key's id as the signer.
  offer("0.5.0", package);
  EXPECT_THAT(run_probe(QUILLBOX_BINARY_DIR "/update_key_probe"), StartsWith(offered + refused + release_id));
  EXPECT_EQ(quillbox::testing::read_file(program), "old program");
}

TEST_F(UpdateFlowTest, TheBuildRefusesAnUpdateKeyThatIsNoMinisignPublicKey) {
  const std::string build = dir / "build";
  // Called for the file it leaves behind: release-package.minisig serves below as an example of a
  // minisign file that is not a public key.
  key->sign("package");
  // Breaks the valid key after 76 characters, as some Base64 tools do. The data is unchanged, but
  // the setting must be a single line. The cut to 150 characters in the table fails because 150 is
  // not a multiple of 4.
  const std::string wrapped = key->pubkey.substr(0, 76) + "\n" + key->pubkey.substr(76);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "it is not one line of padded standard Base64"},
      {wrapped, "it is not one line of padded standard Base64"},
      {key->pubkey.substr(0, 150), "it is not one line of padded standard Base64"},
      {base64("untrusted comment: no key line"), "the decoded file has no key line"},
      {base64("untrusted comment: a key\nRWQ not Base64\n"), "the key line of the decoded file is not Base64"},
      {base64(quillbox::testing::read_file(dir / "release.key")), "does not hold an Ed25519 minisign public key"},
      {base64(quillbox::testing::read_file(dir / "release-package.minisig")),
       "does not hold an Ed25519 minisign public key"},
  };
  for (const auto& [pubkey, problem] : cases) {
    // The refusal has to come while configuring, so nothing is compiled. The directory is used
    // again for each case and the log is written anew.
    EXPECT_FALSE(build_with_key(build, dir / "build.log", pubkey, /*configure_only=*/true)) << pubkey;
    // CMake wraps its messages.
    std::string log = quillbox::testing::read_file(dir / "build.log");
    std::replace(log.begin(), log.end(), '\n', ' ');
    // Shrinks each run of spaces to one after line breaks have become spaces, so a message that
    // was wrapped and indented can be found as one sentence.
    log.erase(std::unique(log.begin(), log.end(), [](char a, char b) { return a == ' ' && b == ' '; }), log.end());
    EXPECT_THAT(log, HasSubstr("QUILLBOX_UPDATE_PUBKEY must be the Base64 of a minisign public-key file")) << pubkey;
    EXPECT_THAT(log, HasSubstr(problem)) << log;
  }
}

}  // namespace
}  // namespace quillbox::updater

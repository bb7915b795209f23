// The URL parser against Node's WHATWG `URL` on a generated table of inputs, plus the few
// behaviours the scanner and the metadata rules lean on directly.
#include "url.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace url = quillbox::url;
namespace fs = std::filesystem;

namespace {

constexpr const char* kNode = "/usr/bin/node";

// Asks Node for the components of every input, and for the serialization after credentials,
// query and fragment were cleared through the setters.
constexpr const char* kReferenceScript = R"JS(
const fs = require('fs');
const inputs = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const out = inputs.map((s) => {
  let u;
  try { u = new URL(s); } catch (e) { return null; }
  const parts = { href: u.href, protocol: u.protocol, username: u.username, password: u.password,
                  hostname: u.hostname, port: u.port, pathname: u.pathname, search: u.search, hash: u.hash };
  u.password = ''; u.username = ''; u.search = ''; u.hash = '';
  parts.cleaned = u.href;
  return parts;
});
fs.writeFileSync(process.argv[3], JSON.stringify(out));
)JS";

std::vector<std::string> generated_inputs() {
  const std::vector<std::string> schemes = {"http", "HTTPS", "ftp", "ws", "wss", "file", "git+ssh",
                                            "ssh", "foo", "mailto", "a1+-.b"};
  const std::vector<std::string> separators = {"//", "/", "", "\\\\", "///", "/\\", "\\/"};
  const std::vector<std::string> userinfos = {"", "user@", "user:pass@", "us er:p@ss:w@", "git@", ":@",
                                              "a%40b:c%3A@", "\xC3\xBC:\xC3\xB6@", "@", "u;=[]|^@"};
  const std::vector<std::string> hosts = {
      "example.com", "EXAMPLE.com", "ex%41mple.com", "b\xC3\xBC" "cher.de", "xn--bcher-kva.de", "xn--a.com",
      "a..b", "127.0.0.1", "0x7f.1", "0177.0.0.1", "4294967295", "4294967296", "1.2.3.4.5", "1.256",
      "[::1]", "[1:2:3:4:5:6:7:8]", "[::ffff:1.2.3.4]", "[0:0:1:0:0:0:0:1]", "[1::]", "[::]",
      "[1:2::3:4]", "[1:0:0:2::3]", "[fe80::1%25en0]", "", "a b", "a<b", "a%b", "ex_ample.com",
      "\xEF\xBC\x85\xEF\xBC\x94\xEF\xBC\x91.com", "\xC4\xB0.com", "fa\xC3\x9F.de",
      "\xE6\x97\xA5\xE6\x9C\xAC.jp", "a\xE2\x80\x8D" "b.com", "-x-.com", "ab--cd.com", "localhost",
      "LOCALHOST", "0x", "1.2.3.09", "foo.0x", "foo.09", "foo.1.", "1.2.3.4.", "a\xE3\x80\x82" "b",
      "%zz.com", "a%2Fb", "xn--ls8h.la", "[1:2:3:4:5:6:7:8:9]", "[::1.2.3]", "host:with"};
  const std::vector<std::string> ports = {"", ":", ":80", ":443", ":021", ":65535", ":65536", ":8x", ":0", ":22"};
  const std::vector<std::string> paths = {"", "/", "/a/b", "/a/../b", "/./a", "/a/%2e%2E/b", "/a b", "/\xC3\xA4",
                                          "/{}`^|", "\\a\\b", "/C|/x", "/..", "/a/./", "//double", "/owner/repo.git",
                                          "/a/.%2e", "/%41%zz"};
  const std::vector<std::string> queries = {"", "?", "?a=b c", "?'\"<>", "?\xC3\xBC", "?a#b"};
  const std::vector<std::string> fragments = {"", "#", "#f g", "#`<>", "#\xC3\xBC", "#a#b"};

  std::set<std::string> unique;
  auto add = [&](size_t s, size_t sep, size_t u, size_t h, size_t p, size_t pa, size_t q, size_t f) {
    unique.insert(schemes[s] + ":" + separators[sep] + userinfos[u] + hosts[h] + ports[p] + paths[pa] +
                  queries[q] + fragments[f]);
  };
  // Every value of each dimension with the others at a plain default, then every pair of
  // scheme and separator with every host, then a fixed pseudo-random sample of the whole space.
  for (size_t i = 0; i < userinfos.size(); ++i) add(0, 0, i, 0, 0, 2, 0, 0);
  for (size_t i = 0; i < ports.size(); ++i) add(0, 0, 0, 0, i, 2, 0, 0);
  for (size_t i = 0; i < paths.size(); ++i) add(0, 0, 0, 0, 0, i, 0, 0);
  for (size_t i = 0; i < queries.size(); ++i) add(0, 0, 0, 0, 0, 2, i, 0);
  for (size_t i = 0; i < fragments.size(); ++i) add(0, 0, 0, 0, 0, 2, 0, i);
  for (size_t s = 0; s < schemes.size(); ++s)
    for (size_t sep = 0; sep < separators.size(); ++sep)
      for (size_t h = 0; h < hosts.size(); ++h) add(s, sep, 0, h, 0, 2, 0, 0);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&](size_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<size_t>((state >> 33) % n);
  };
  for (int i = 0; i < 4000; ++i) {
    add(next(schemes.size()), next(separators.size()), next(userinfos.size()), next(hosts.size()),
        next(ports.size()), next(paths.size()), next(queries.size()), next(fragments.size()));
  }
  // Whole inputs that the product does not reach.
  for (const char* extra :
       {"", " ", "http", "http:", "1http://x", " \t http://ex\nample.com/a\tb \x01", "HTTP://EXAMPLE.COM",
        "mailto:someone@example.com", "data:text/plain,hello world", "javascript:alert(1)", "urn:isbn:0451450523",
        "a: b #c", "a:b ?c", "a:b  ", "file:", "file:/", "file:///", "file://localhost/etc", "file://host/share",
        "file:c:/x", "file:///C:/a/../../..", "file://C:/x", "file://C|", "file:/C|/..", "file:..", "file:///./a",
        "file://[::1]/x", "foo://", "foo:///", "foo:/.//p", "foo:/..//p", "foo://h/..//p", "foo:////x", "http:/x",
        "http:\\\\x\\y", "https://a@b@c/", "https://a:b:c@d/", "https://@x/", "https://x@/", "http://x:/",
        "http://:80/", "ssh://git@github.com/Owner/Repo.git", "ssh://git@github.com:22/Owner/Repo.git",
        "git@github.com:Owner/Repo.git", "https://tok3n:x-oauth-basic@github.com/o/r.git?x=1#y",
        "https://user@gitlab.example.org/o/r", "http://example.com:0080/", "ws://x:80/", "wss://x:443/",
        "ftp://x:21/", "http://%41.com", "http://%E2%82%AC.com", "http://%ef%bc%85.com", "http://a.b.c.0x10",
        "http://0x100000000", "http://0xffffffff", "http://00000000000000000000000000001", "http://1.0x.0.1",
        "http://[::127.0.0.1]", "http://[::0127.0.0.1]", "http://[1:2:3:4:5:6:1.2.3.4]",
        "http://[1:2:3:4:5:6:7:1.2.3.4]", "http://[:1]", "http://[1:]", "http://[::1::]", "http://[]",
        "http://[0:0:0:0:0:0:0:0]", "http://[1:0:0:1:0:0:0:1]", "http://[1:0:1:0:1:0:1:0]", "http://ab%00.com",
        "http://\xE2\x80\x8B.com", "http://\xC2\xAD" "a.com", "http://xn--.com", "http://xn--zca.com",
        "http://xn--abc-.com", "http://a.xn--0.com", "http://\xD8\xA7\xD9\x84" "1.com", "http://1\xD8\xA7.com",
        "http://\xF0\x9F\x92\xA9.la", "http://a.\xE2\x80\x8C.com", "https://ex\xC3\xA1mple.COM/P%41th",
        "http://example.com/%7Efoo/%7e", "http://example.com/a?b'c", "foo://x/a?b'c", "foo://x y/",
        "foo://x%20y/", "foo://\xC3\xA4/", "foo://[::1]:5/", "foo://x:99999/", "sc://\xC3\xB1.test/",
        "http://a/b/c/d/../../e", "http://example.com/././.", "http://example.com/..", "http://ex.com/\xF0\x9F\x98\x80",
        "non-special://host\\path", "http://host/\x7F", "a:\x7F\x01", "x:#\x00", "http://x/#\x00",
        "https://x/?\xF0\x9F\x98\x80#\xF0\x9F\x98\x80"}) {
    unique.insert(extra);
  }
  return {unique.begin(), unique.end()};
}

nlohmann::json describe(const std::optional<url::Url>& parsed) {
  if (!parsed) return nullptr;
  url::Url cleaned = *parsed;
  cleaned.username.clear();
  cleaned.password.clear();
  cleaned.clear_query_and_fragment();
  const auto& u = *parsed;
  return {{"href", u.href()},
          {"protocol", u.scheme + ":"},
          {"username", u.username},
          {"password", u.password},
          {"hostname", u.host.value_or("")},
          {"port", u.port ? std::to_string(*u.port) : ""},
          {"pathname", u.path},
          {"search", u.query && !u.query->empty() ? "?" + *u.query : ""},
          {"hash", u.fragment && !u.fragment->empty() ? "#" + *u.fragment : ""},
          {"cleaned", cleaned.href()}};
}

// Node 20's URL departs from the standard in three places; those inputs are left out of the
// comparison and pinned to the standard's answer in StandardWhereNodeDeparts below.
bool node_departs_from_standard(const std::string& input) {
  const bool special = input.rfind("http", 0) == 0 || input.rfind("HTTP", 0) == 0 || input.rfind("ws", 0) == 0 ||
                       input.rfind("ftp", 0) == 0 || input.rfind("file", 0) == 0;
  if (!special && (input.find("/..?") != std::string::npos || input.find("/..#") != std::string::npos)) return true;
  return input.find("xn--abc-") != std::string::npos || input.find("1\xD8\xA7") != std::string::npos;
}

TEST(UrlTest, AgreesWithNodeOnGeneratedInputs) {
  if (!fs::exists(kNode)) GTEST_SKIP() << "Node is not installed at " << kNode << "; the differential test is skipped";
  const auto inputs = generated_inputs();
  const fs::path dir = fs::temp_directory_path() / ("quillbox-url-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream(dir / "reference.js") << kReferenceScript;
    std::ofstream(dir / "inputs.json") << nlohmann::json(inputs).dump();
  }
  const std::string command = std::string(kNode) + " '" + (dir / "reference.js").string() + "' '" +
                              (dir / "inputs.json").string() + "' '" + (dir / "expected.json").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(dir / "expected.json");
  const auto expected = nlohmann::json::parse(in);
  fs::remove_all(dir);
  ASSERT_EQ(expected.size(), inputs.size());

  size_t mismatches = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (node_departs_from_standard(inputs[i])) continue;
    const auto actual = describe(url::parse(inputs[i]));
    if (actual != expected[i]) {
      if (++mismatches <= 40) {
        ADD_FAILURE() << "input " << nlohmann::json(inputs[i]).dump() << "\n  ours: " << actual.dump()
                      << "\n  node: " << expected[i].dump();
      }
    }
  }
  EXPECT_EQ(mismatches, 0u) << "of " << inputs.size() << " inputs";
}

TEST(UrlTest, StandardWhereNodeDeparts) {
  // ".." before a query pops the last segment and leaves an empty one, special or not.
  EXPECT_EQ(url::parse("foo://h/a/..?q")->href(), "foo://h/?q");
  EXPECT_EQ(url::parse("foo://h/..#f")->href(), "foo://h/#f");
  EXPECT_EQ(url::parse("http://h/..?q")->href(), "http://h/?q");
  // An ACE label that decodes to ASCII only, and an RTL label that starts with a digit, are not
  // valid IDNA (UTS #46 validity criteria, CheckBidi).
  EXPECT_FALSE(url::parse("http://xn--abc-.com/"));
  EXPECT_FALSE(url::parse("http://1\xD8\xA7.com/"));
}

TEST(UrlTest, InvalidUtf8IsReadWithReplacementCharacters) {
  auto parsed = url::parse("https://example.com/a\xFF" "b");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->path, "/a%EF%BF%BDb");
  EXPECT_FALSE(url::parse("https://ex\xFF" "ample.com/"));
}

TEST(UrlTest, ComponentsOfATypicalRemote) {
  auto parsed = url::parse("HTTPS://Tok:Secret@GitHub.com:443/Owner/Repo.git?x=1#frag");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->scheme, "https");
  EXPECT_EQ(parsed->username, "Tok");
  EXPECT_EQ(parsed->password, "Secret");
  EXPECT_EQ(parsed->host, "github.com");
  EXPECT_FALSE(parsed->port);
  EXPECT_EQ(parsed->path, "/Owner/Repo.git");
  EXPECT_EQ(parsed->query, "x=1");
  EXPECT_EQ(parsed->fragment, "frag");
  EXPECT_TRUE(parsed->special());
  EXPECT_FALSE(url::parse("mailto:x")->host);
}

}  // namespace

#pragma once
// A loopback HTTPS server that plays GitHub (or any other HTTPS peer) for tests.
//
// Each instance makes its own certificate authority and server certificate at run time (for 127.0.0.1 and
// localhost), writes the authority to `ca_file()` for the client under test to trust, listens on a free
// port of 127.0.0.1, records every request and answers through routes that the test sets. A request with no
// route gets 404 and is still recorded.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillbox::testing {

/// A request as it arrived.
struct FakeRequest {
  std::string method;
  std::string path;   ///< raw request path, percent-encoding kept, without the query
  std::string query;  ///< raw query without "?", empty when none
  /// Header fields; the server groups them by name (order kept among fields of one name).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  /// Every value of the named header (ASCII case-insensitive), in arrival order.
  [[nodiscard]] std::vector<std::string> header_values(const std::string& name) const;
  /// The first value, or empty.
  [[nodiscard]] std::string header(const std::string& name) const;
  [[nodiscard]] bool has_header(const std::string& name) const { return !header_values(name).empty(); }
};

struct FakeResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";  ///< empty: no Content-Type header
  std::vector<std::pair<std::string, std::string>> headers;
  /// Waited before the answer is sent (cut short when the server stops).
  std::chrono::milliseconds delay{0};
  /// When not empty, the body is sent as these pieces instead of `body`, `piece_delay` apart.
  std::vector<std::string> pieces;
  std::chrono::milliseconds piece_delay{0};
  /// For pieces: announce the total in Content-Length, else send them chunked without a length.
  bool content_length = true;

  static FakeResponse json(int status, std::string body) {
    FakeResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
  }
};

using FakeHandler = std::function<FakeResponse(const FakeRequest&)>;

/// PEM texts of a test certificate authority and a server certificate it signed.
struct TestPki {
  std::string ca_certificate;
  std::string server_certificate;
  std::string server_key;
};
/// A fresh authority and a server certificate for 127.0.0.1 and localhost.
[[nodiscard]] TestPki make_test_pki();

/// Keeps a proxy from the environment away from loopback requests (libcurl honours NO_PROXY).
void bypass_proxy_for_loopback();

class FakeGitHub {
 public:
  FakeGitHub() : FakeGitHub(0) {}
  /// With `handler_threads` requests answered at once (0: the HTTP library's default), for tests that
  /// hold many requests open.
  explicit FakeGitHub(std::size_t handler_threads);
  ~FakeGitHub();
  FakeGitHub(const FakeGitHub&) = delete;
  FakeGitHub& operator=(const FakeGitHub&) = delete;

  /// "https://127.0.0.1:{port}"; with `host` "localhost" the same server under another host name.
  [[nodiscard]] std::string url(const std::string& host = "127.0.0.1") const;
  [[nodiscard]] int port() const { return port_; }
  /// The PEM file of this server's certificate authority.
  [[nodiscard]] const std::filesystem::path& ca_file() const { return ca_file_; }

  /// Answers `method` on `path` (a path with "?" matches path and query exactly, else the path alone).
  /// A later route for the same method and path replaces the earlier one.
  void route(const std::string& method, const std::string& path, FakeHandler handler);
  void route(const std::string& method, const std::string& path, FakeResponse response);
  /// Answers every request that no route matches (instead of 404).
  void fallback(FakeHandler handler);

  /// Every request so far, in arrival order.
  [[nodiscard]] std::vector<FakeRequest> requests() const;
  void clear_requests();

 private:
  struct Server;
  FakeResponse answer(const FakeRequest& request);
  void wait(std::chrono::milliseconds delay);

  std::filesystem::path directory_;
  std::filesystem::path ca_file_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_signal_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, FakeHandler> routes_;
  FakeHandler fallback_;
  std::vector<FakeRequest> requests_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

}  // namespace quillbox::testing

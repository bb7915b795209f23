#pragma once
// A loopback HTTPS server that answers with bytes the test writes itself, for answers an HTTP library
// would not send: odd status lines, repeated or folded headers, something that is not HTTP at all.
//
// Each connection carries one request and is closed after its answer. Servers made with one `TestPki`
// are trusted through one authority file.
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_github.hpp"

namespace quillbox::testing {

/// A request as it arrived: its request line and headers, without the blank line, and its body.
struct RawRequest {
  std::string head;
  std::string body;
  /// The request line's target ("/path?query").
  [[nodiscard]] std::string target() const;
  /// The first value of the named header (ASCII case-insensitive), or empty.
  [[nodiscard]] std::string header(const std::string& name) const;
};

class RawHttps {
 public:
  /// `answer` gives the bytes written back for each request.
  RawHttps(const TestPki& pki, const std::filesystem::path& ca_file, std::function<std::string(const RawRequest&)> answer);
  ~RawHttps();
  RawHttps(const RawHttps&) = delete;
  RawHttps& operator=(const RawHttps&) = delete;

  /// "https://127.0.0.1:{port}"; with `host` "localhost" the same server under another host name.
  [[nodiscard]] std::string url(const std::string& host = "127.0.0.1") const;
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] const std::filesystem::path& ca_file() const { return ca_file_; }
  [[nodiscard]] std::vector<RawRequest> requests() const;
  void clear_requests();

 private:
  void serve();
  void answer_connection(int fd);

  std::filesystem::path ca_file_;
  std::function<std::string(const RawRequest&)> answer_;
  void* context_ = nullptr;  // SSL_CTX
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<RawRequest> requests_;
  std::thread thread_;
};

}  // namespace quillbox::testing

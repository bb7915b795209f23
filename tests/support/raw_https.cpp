/*
 * Serves HTTPS on a loopback port from one background thread, with OpenSSL used directly so that
 * the answer's bytes go out unchanged. The constructor prepares the certificate and the listening
 * socket before it starts `serve`, which accepts connections one at a time and gives each to
 * `answer_connection`. That reads a request, stores it in `requests_` and writes what the callback
 * returns. `requests_` is shared with the test's thread and guarded by `mutex_`; the callback runs
 * on the server's thread.
 */
#include "support/raw_https.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace quillbox::testing {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, so bytes above 127 are made unsigned first.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Gives null when the PEM text cannot be parsed; otherwise the caller owns the object. The BIO
// reads straight from `pem` without copying it.
template <class T, class Read>
T* from_pem(const std::string& pem, Read read) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  T* value = read(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return value;
}

}  // namespace

std::string RawRequest::target() const {
  const auto first = head.find(' ');
  const auto second = head.find(' ', first + 1);
  // In "GET /a?b HTTP/1.1" the spaces are at 3 and 8, so the target is the 4 characters from
  // position 4. Without a second space the rest of `head` is returned.
  return first == std::string::npos ? std::string() : head.substr(first + 1, second - first - 1);
}

std::string RawRequest::header(const std::string& name) const {
  // The search starts at the first line break, which skips the request line.
  size_t start = head.find("\r\n");
  while (start != std::string::npos) {
    start += 2;
    // The last header has no line break after it, because `head` ends before the blank line; `min`
    // then turns npos into the end of the text.
    const size_t end = std::min(head.find("\r\n", start), head.size());
    const std::string_view line(head.data() + start, end - start);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && iequals(line.substr(0, colon), name)) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
    if (end == head.size()) break;
    start = end;
  }
  return {};
}

RawHttps::RawHttps(const TestPki& pki, const std::filesystem::path& ca_file,
                   std::function<std::string(const RawRequest&)> answer)
    : ca_file_(ca_file), answer_(std::move(answer)) {
  bypass_proxy_for_loopback();
  // The file is written only when missing, so several servers made with one TestPki can share it.
  if (!std::filesystem::exists(ca_file_)) std::ofstream(ca_file_) << pki.ca_certificate;
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  X509* cert = from_pem<X509>(pki.server_certificate, PEM_read_bio_X509);
  EVP_PKEY* key = from_pem<EVP_PKEY>(pki.server_key, PEM_read_bio_PrivateKey);
  const bool ready = context && cert && key && SSL_CTX_use_certificate(context, cert) == 1 &&
                     SSL_CTX_use_PrivateKey(context, key) == 1;
  // The context holds its own references to the certificate and key, so these are released whether
  // or not the setup worked.
  X509_free(cert);
  EVP_PKEY_free(key);
  context_ = context;
  if (!ready) throw std::runtime_error("the raw HTTPS server could not be set up");

  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in `address` is still zero, which lets the system choose a free one; getsockname
  // reads back which.
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("the raw HTTPS server could not listen on 127.0.0.1");
  port_ = ntohs(address.sin_port);
  // The thread comes last because `serve` uses the listener and the context at once.
  thread_ = std::thread([this] { serve(); });
}

RawHttps::~RawHttps() {
  stopping_ = true;
  // The thread must have ended before the socket and the context it uses are released. An idle
  // server notices `stopping_` within about 20 ms; a connection in progress is finished first.
  if (thread_.joinable()) thread_.join();
  close(listener_);
  SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::string RawHttps::url(const std::string& host) const { return "https://" + host + ":" + std::to_string(port_); }

std::vector<RawRequest> RawHttps::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RawHttps::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void RawHttps::serve() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (poll(&waiting, 1, 20) <= 0) continue;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Each receive waits at most 5 seconds, so a silent client cannot hold up the only server
    // thread for ever.
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    answer_connection(fd);
    close(fd);
  }
}

void RawHttps::answer_connection(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    std::string received;
    char buffer[16384];
    size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) break;
      received.append(buffer, static_cast<size_t>(n));
      head_end = received.find("\r\n\r\n");
    }
    if (head_end != std::string::npos) {
      // A read can bring in the start of the body along with the headers; what follows the four
      // bytes of the blank line is kept as its beginning.
      RawRequest request{received.substr(0, head_end), received.substr(head_end + 4)};
      const std::string length = request.header("Content-Length");
      const size_t wanted = length.empty() ? 0 : std::stoul(length);
      // Without a Content-Length nothing more is read. A client that stops early leaves a shorter
      // body, and the request is still recorded and answered.
      while (request.body.size() < wanted) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) break;
        request.body.append(buffer, static_cast<size_t>(n));
      }
      {
        // Recording comes before the answer, so a client that has its answer can count on finding
        // the request in `requests()`. The lock is released before the callback, which may
        // therefore call `requests()` itself.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      const std::string answer = answer_(request);
      size_t sent = 0;
      while (sent < answer.size()) {
        // SSL_write takes an int length, so a long answer goes out in pieces of at most 1 MiB (1
        // << 20 bytes).
        const int n = SSL_write(ssl, answer.data() + sent, static_cast<int>(std::min<size_t>(answer.size() - sent, 1 << 20)));
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      SSL_shutdown(ssl);
    }
  }
  SSL_free(ssl);
}

}  // namespace quillbox::testing

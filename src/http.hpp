#pragma once
// HTTPS client over libcurl, shared by the GitHub client and the self-updater.
//
// One `Client` serves every thread at once: each request borrows an easy handle from a small pool, so
// connections to a host are reused across requests (curl keeps live connections in the handle across
// `curl_easy_reset`). Proxies come from the environment as libcurl reads them, server certificates are
// checked against the system trust store (or only against `Options::ca_file` when one is given).
//
// Credentials: a request names the one origin its `Authorization` header may go to. The client refuses to
// send it anywhere else, only speaks HTTPS (also across redirects), and leaves the header out of a
// redirected request to any other origin.
//
// Redirects: the client follows them itself (301, 302, 303, 307, 308 with a `Location`), one request at a
// time, each recognised by the status libcurl read and checked before it is requested. A 303 is followed
// with GET and no body, whatever the method (HEAD stays HEAD); after 301 and 302 a POST becomes a GET;
// otherwise the request is sent again as it was. By default redirects are followed only
// within the request's own origin: a redirect to another scheme, host or port ends the request, and the
// redirect itself is the answer (`Response::redirect_refused`), so what another server says is never
// taken for the answer of the one asked. A request that may be answered elsewhere (a download whose
// address moves to a storage host) says so with `Redirects::Anywhere`.
//
// Cancellation: a request sent from a network task of the runtime ends, answered or not, once the
// runtime shuts down (see runtime.hpp); it fails with a cancellation message like any lost connection.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace quillbox::http {

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

/// Where a request's redirects may lead.
enum class Redirects {
  WithinOrigin,  ///< same scheme, host and port as the request's address
  Anywhere,      ///< any HTTPS address
};

/// A request not yet sent. Headers go out in this order, after the client's own `Host` and `User-Agent`.
struct Request {
  std::string method;  ///< "GET", "POST", "PATCH", "DELETE", ...
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;
  /// Origin ("https://host[:port]") that may receive an `Authorization` header of this request; empty
  /// means no request of this kind may carry one.
  std::string credential_origin;
  Redirects redirects = Redirects::WithinOrigin;
  /// A shorter limit than the client's for this request (a caller with a deadline of its own).
  std::optional<std::chrono::milliseconds> timeout;
};

/// The final answer (after redirects).
struct Response {
  long status = 0;
  /// The method of the request this answers: a 303 turns any request but HEAD into a GET, and a 301 or
  /// 302 a POST, so a change redirected so was answered by a GET, never by the change itself.
  std::string method;
  std::vector<Header> headers;
  std::string body;
  /// The status arrived but reading the body failed (time limit, lost connection, size cap): the reason.
  std::optional<std::string> body_error;
  /// Set when this answer is a redirect that was not followed because it leaves the request's origin:
  /// the origin it pointed to, or empty when its address cannot be read.
  std::optional<std::string> redirect_refused;

  /// First value of the named header (ASCII case-insensitive), or empty.
  [[nodiscard]] std::string header(std::string_view name) const;
};

struct Options {
  std::string user_agent;
  /// Total time per request, from connecting until the body has been read.
  std::chrono::milliseconds timeout{30'000};
  /// When set, the only trusted certificate authorities (tests pass their own); else the system store.
  std::optional<std::filesystem::path> ca_file;
  /// Bodies read into memory larger than this fail with a body error.
  std::uint64_t max_body_bytes = 64ull << 20;
  /// Test seam: receives each request's header block exactly as written to the connection.
  std::function<void(std::string_view)> wire_observer;
};

/// Streamed answer: `on_head` sees the status and headers before any piece and may refuse the body by
/// returning an error; `on_piece` gets every piece as it arrives and may stop the transfer likewise.
struct BodySink {
  std::function<Result<void>(const Response& head)> on_head;
  std::function<Result<void>(std::string_view piece)> on_piece;
};

class Client {
 public:
  /// Fails with libcurl's description when it cannot be set up.
  [[nodiscard]] static Result<std::shared_ptr<Client>> create(Options options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  /// Sends once and reads the whole body. An error means no answer arrived (no connection, TLS failure,
  /// the time limit, a header that cannot be sent, an answer that is not HTTP); its text is the
  /// transport's description. An answer whose headers are too large to read has its status and that
  /// as its `body_error`.
  [[nodiscard]] Result<Response> send(const Request& request) const;
  /// The same, handing the body to `sink` piece by piece instead of keeping it. A sink's error ends the
  /// transfer and becomes the response's `body_error`.
  [[nodiscard]] Result<Response> send(const Request& request, const BodySink& sink) const;

  [[nodiscard]] const Options& options() const { return options_; }

 private:
  struct Pool;
  explicit Client(Options options);
  Options options_;
  std::unique_ptr<Pool> pool_;
};

/// "https://host[:port]" of an absolute URL in lower case, or empty when it does not parse.
[[nodiscard]] std::string origin_of(std::string_view url);

/// Appends a piece of a body to `body` unless that makes it longer than `limit`: then fails with the
/// client's description of a body over its cap.
[[nodiscard]] Result<void> append_capped(std::string& body, std::string_view piece, std::uint64_t limit);

/// The reason phrase of a status ("Not Found"), or empty for a code without one.
[[nodiscard]] std::string_view reason_phrase(long status);
/// "404 Not Found"; "599 <unknown status code>" for a code without a standard phrase.
[[nodiscard]] std::string status_display(long status);

/// Decodes a text body by the charset of its `Content-Type` (UTF-8 when absent or unknown); a byte-order
/// mark overrides that choice and is dropped; undecodable bytes become U+FFFD.
[[nodiscard]] std::string decode_text(std::string_view body, std::string_view content_type);

/// Whether a header value can be sent as is: no control character but horizontal tab.
[[nodiscard]] bool valid_header_value(std::string_view value);

}  // namespace quillbox::http

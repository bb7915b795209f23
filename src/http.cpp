/*
 * Sends HTTPS requests through libcurl and turns what comes back into a Response or an error. A
 * send borrows a handle from a pool and loops over hops, the first request and then each redirect,
 * so a redirect's target is checked before anything goes there. For each hop the handle is set up
 * anew, and the libcurl callbacks report through a Transfer that the loop reads afterwards. Until
 * the final answer's headers are complete a failure is usually an error result; after that the
 * response is returned with its body_error set. One deadline covers all hops together. The helpers
 * for origins, status texts and text decoding work on their arguments alone.
 */
#include "http.hpp"

#include <curl/curl.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <mutex>

#include "runtime.hpp"
#include "text.hpp"

namespace quillbox::http {
namespace {

bool iequals(std::string_view a, std::string_view b) { return text::equal_ignoring_ascii_case(a, b); }

// Line breaks are cut only at the end, so " utf-8\r\n" becomes "utf-8". The result is a view into
// the caller's text.
std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Accepts the characters HTTP allows in a token. A space, a colon or a line break in a name is
// refused, as is an empty name.
bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::ranges::all_of(name, [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// Prefers the text libcurl wrote to the error buffer, which names the particulars, and falls back
// to the generic text of the code when the buffer stayed empty.
std::string curl_failure(CURLcode code, const char* detail) {
  if (detail && *detail) {
    std::string text(detail);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
  return curl_easy_strerror(code);
}

constexpr std::string_view kCancelled = "the request was cancelled because Quillbox is closing";
constexpr std::string_view kHeadersTooLarge = "the answer's headers are too large to read";

// State of one hop, written by the callbacks and read by Client::send once the transfer ends. Each
// hop gets a fresh one, so no header or flag of a redirect carries over to the next answer.
struct Transfer {
  CURL* handle = nullptr;
  const Options* options = nullptr;
  // Null when the task's token can never be stopped; perform then installs no progress callback,
  // which would dereference it.
  const std::stop_token* stop = nullptr;
  bool cancelled = false;
  // Null when the caller gave neither callback; the body is then collected in the response.
  const BodySink* sink = nullptr;
  Response response;
  /// The next line starts a header block: its status line.
  bool block_start = true;
  // The final answer's header block is complete. Header lines after this are trailers, and a
  // failure after this becomes the response's body_error instead of an error.
  bool answered = false;
  // Lets send tell headers that were too large from running out of memory before any header
  // arrived.
  bool headers_begun = false;
  /// This answer is a redirect the program follows itself; its body is not read.
  bool redirected = false;
  // Why a callback ended the transfer; libcurl itself would report only a write error.
  std::optional<std::string> stop_reason;
};

/// The redirects the client follows; any other answer, a 3xx one included, is the final one.
bool followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

/// The absolute address a redirect's `Location` leads to, resolved against the address it answered;
/// empty when it cannot be read.
std::string redirect_target(const std::string& current, const std::string& location) {
  CURLU* url = curl_url();
  if (!url) return {};
  std::string target;
  char* resolved = nullptr;
  if (curl_url_set(url, CURLUPART_URL, current.c_str(), 0) == CURLUE_OK &&
      curl_url_set(url, CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_URL, &resolved, 0) == CURLUE_OK)
    target = resolved;
  curl_free(resolved);
  curl_url_cleanup(url);
  return target;
}

// libcurl passes one complete header line per call, not terminated by a null. Returning anything
// but the line's length aborts the transfer, which is how the returns of 0 below stop it.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  t.headers_begun = true;
  if (t.answered) return length;  // trailers after the body
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (t.block_start) {
    // A status line: an interim answer, a redirect, or the final answer. Its code is read from the
    // transfer below, never from this text.
    t.block_start = false;
    // Drops the headers of an earlier interim block, so those of a 103 do not mix with those of
    // the 200 that follows.
    t.response.headers.clear();
    return length;
  }
  // The blank line ends the block, so status and headers are now known and the answer can be
  // classified.
  if (line.empty()) {
    t.block_start = true;
    // The code libcurl itself read from this block's status line.
    long status = 0;
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
    t.response.status = status;
    // An interim answer: the next line is the status line of another block.
    if (status >= 100 && status < 200) return length;
    // As libcurl does, an empty `Location` is none.
    if (followed_redirect(status) && !t.response.header("location").empty()) {
      // The program decides where to go next; nothing of this answer is read further.
      t.redirected = true;
      // The abort makes curl_easy_perform return an error, so send looks at `redirected` before it
      // looks at the code.
      return 0;
    }
    // Set before the sink is asked, so that a refusal by on_head still returns the response, with
    // the refusal as its body_error.
    t.answered = true;
    if (t.sink && t.sink->on_head) {
      auto accepted = t.sink->on_head(t.response);
      if (!accepted) {
        t.stop_reason = accepted.error();
        return 0;
      }
    }
    return length;
  }
  // Without an earlier header there is no value to extend, and back() on the empty list would be
  // undefined.
  if ((line.front() == ' ' || line.front() == '\t') && !t.response.headers.empty()) {
    // A header continued on another line: one value, the line break read as a space.
    auto& value = t.response.headers.back().value;
    const auto more = trim_ows(line);
    if (!value.empty() && !more.empty()) value += ' ';
    value += more;
    return length;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  t.response.headers.push_back({std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
  return length;
}

// Hands each piece to the sink, or collects it up to the client's limit. As with headers, a return
// other than the length ends the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (t.sink) {
    // A sink with only on_head gets no body: the pieces are read and dropped.
    if (t.sink->on_piece) {
      auto accepted = t.sink->on_piece(std::string_view(data, length));
      if (!accepted) {
        t.stop_reason = accepted.error();
        return 0;
      }
    }
    return length;
  }
  // The piece that would pass the limit is not added, so the response keeps what came before it,
  // together with the reason in body_error.
  if (auto kept = append_capped(t.response.body, std::string_view(data, length), t.options->max_body_bytes); !kept) {
    t.stop_reason = kept.error();
    return 0;
  }
  return length;
}

/// libcurl calls this at least once a second, also while it waits for a silent peer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (!t.stop->stop_requested()) return 0;
  // A non-zero return aborts the transfer; the flag tells send that the abort came from the
  // shutdown and not from the network.
  t.cancelled = true;
  return 1;
}

// Passes on outgoing request headers and ignores libcurl's other debug data. The observer is known
// to be set, since perform installs this callback only then.
int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  if (type == CURLINFO_HEADER_OUT) {
    const auto& observer = static_cast<const Options*>(user)->wire_observer;
    observer(std::string_view(data, size));
  }
  return 0;
}

// Owns a libcurl header list. libcurl does not copy the list, so it has to outlive the transfer
// that uses it.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    // On failure the append returns null and leaves the old list intact; overwriting `list` with
    // that null would leak it.
    auto* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

}  // namespace

// The first header of that name wins, ignoring ASCII case. An absent header and one with an empty
// value both give an empty string.
std::string Response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return h.value;
  return {};
}

// Idle libcurl handles, kept for their open connections. A handle leaves the list while a send
// uses it, so two threads never share one.
struct Client::Pool {
  std::mutex mutex;
  std::vector<CURL*> idle;
  ~Pool() {
    for (CURL* handle : idle) curl_easy_cleanup(handle);
  }
  // Takes the handle returned last, or makes a new one outside the lock. Null when libcurl cannot
  // create one.
  CURL* take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        CURL* handle = idle.back();
        idle.pop_back();
        return handle;
      }
    }
    return curl_easy_init();
  }
  // The reset also makes the handle forget its pointers to the finished send's local objects. At
  // most 8 handles stay idle: when ten sends end together, two handles are closed with their
  // connections.
  void give_back(CURL* handle) {
    curl_easy_reset(handle);  // keeps the handle's live connections for the next request
    std::lock_guard lock(mutex);
    if (idle.size() < 8) {
      idle.push_back(handle);
      return;
    }
    curl_easy_cleanup(handle);
  }
};

Client::Client(Options options) : options_(std::move(options)), pool_(std::make_unique<Pool>()) {}
Client::~Client() = default;

Result<std::shared_ptr<Client>> Client::create(Options options) {
  static std::once_flag once;
  static CURLcode global = CURLE_OK;
  // libcurl's global setup runs once per process and its result is kept, so after a failure each
  // later create fails the same way.
  std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global != CURLE_OK) return fail(curl_easy_strerror(global));
  auto client = std::shared_ptr<Client>(new Client(std::move(options)));
  // Shows at creation whether handles can be made at all; the probe then waits in the pool for the
  // first send.
  CURL* probe = client->pool_->take();
  if (!probe) return fail("could not create a libcurl handle");
  client->pool_->give_back(probe);
  return client;
}

Result<Response> Client::send(const Request& request) const {
  return send(request, BodySink{});
}

namespace {

/// One request of a transfer: the first, or one a redirect leads to.
struct Hop {
  std::string url;
  std::string method;
  // Points to the request's body or to send's empty `no_body`, both of which outlive the hop. It
  // must not be null, as perform dereferences it.
  const std::optional<std::string>* body = nullptr;
  const curl_slist* headers = nullptr;
  std::chrono::milliseconds timeout{};
};

// Sets every option anew and runs the transfer to its end. The hop's strings, the transfer and the
// error buffer have to stay alive until it returns.
CURLcode perform(CURL* handle, const Hop& hop, const Options& options, Transfer& transfer, char* error_buffer) {
  // Otherwise a setting of the hop before, such as its custom method or its body, would apply to
  // this one too.
  curl_easy_reset(handle);  // keeps the handle's live connections
  // Redirects are followed by the program (Client::send), each checked before it is requested.
  curl_easy_setopt(handle, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its timeouts, which are unsuitable in a program with
  // several threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // At least 1, because libcurl reads 0 as no time limit.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(hop.timeout.count(), 1)));
  if (!options.user_agent.empty()) curl_easy_setopt(handle, CURLOPT_USERAGENT, options.user_agent.c_str());
  const std::string ca_file = options.ca_file ? options.ca_file->string() : std::string();
  // With a CA file of its own, the client also clears the default certificate directory, so that
  // file alone says which authorities are accepted.
  if (options.ca_file) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  // A proxy's answer to CONNECT is not an answer of the request.
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  if (transfer.stop) {
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    // libcurl calls the progress function only while this is off.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  }
  if (options.wire_observer) {
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, on_debug);
    curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &options);
    // The debug function is called only in verbose mode.
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
  }
  const auto& body = *hop.body;
  if (hop.method == "GET" && !body) {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else if (hop.method == "HEAD") {
    // Tells libcurl not to wait for a body, whatever Content-Length the answer to HEAD states.
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else {
    // A custom method replaces only the word sent. With a body the request is built as a POST, so
    // PATCH goes out as a POST named PATCH; without one, DELETE is built on the default GET.
    if (hop.method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    if (body) {
      // The explicit size lets the body hold null bytes. libcurl keeps only the pointer to the
      // data.
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body->data());
    } else if (hop.method == "POST") {
      // A POST without a body is sent with length 0; without these fields libcurl would try to
      // read a body from its read callback.
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
    }
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, hop.headers);
  return curl_easy_perform(handle);
}

/// The header list of a request as it goes to `origin`: its `Authorization` only to the credential origin,
/// and the fields that describe its body only while it carries one.
Result<void> header_list(const Request& request, const std::string& origin, bool with_body, HeaderList& headers) {
  for (const auto& header : request.headers) {
    // Applies after a redirect to another origin; for the first hop, send has already refused such
    // a request.
    if (iequals(header.name, "authorization") && origin != request.credential_origin) continue;
    if (!with_body && header.name.size() >= 8 && iequals(std::string_view(header.name).substr(0, 8), "content-"))
      continue;
    // In libcurl's list "Name;" sends a header with an empty value, while "Name:" would remove the
    // header.
    bool ok = header.value.empty() ? headers.add(header.name + ";") : headers.add(header.name + ": " + header.value);
    if (!ok) return fail("out of memory");
  }
  // Removes the "Expect: 100-continue" that libcurl may add to larger bodies, so the body is sent
  // without waiting for an interim answer.
  if (!headers.add("Expect:")) return fail("out of memory");
  return {};
}

constexpr int kMaxRedirects = 10;

}  // namespace

// Checks the request before it takes a handle, then runs hops until one gives the final answer, a
// refused redirect or an error. A caller must look at body_error as well as the status, since a
// response can come back with its body cut short.
Result<Response> Client::send(const Request& request, const BodySink& sink) const {
  const std::string origin = origin_of(request.url);
  if (origin.empty() || !origin.starts_with("https://")) return fail("only HTTPS addresses can be requested");
  // A line break in a name or value would start a header of its own on the wire, so such a request
  // is refused whole.
  for (const auto& header : request.headers) {
    if (!valid_header_name(header.name)) return fail("invalid header name " + header.name);
    if (!valid_header_value(header.value))
      return fail("the " + header.name + " header holds a character that cannot be sent");
    // Both sides are compared as text, so credential_origin must have the form origin_of gives:
    // lower case and without the default port.
    if (iequals(header.name, "authorization") && origin != request.credential_origin)
      return fail("refusing to send credentials to " + origin);
  }

  // A request of a network task ends when the runtime shuts down (runtime.hpp).
  const std::stop_token stop = runtime::task_stop_token();
  if (stop.stop_requested()) return fail(std::string(kCancelled));

  CURL* handle = pool_->take();
  if (!handle) return fail("could not create a libcurl handle");
  // Gives the handle back on every way out of this function, the early returns in the loop
  // included.
  struct Return {
    Pool& pool;
    CURL* handle;
    ~Return() { pool.give_back(handle); }
  } give_back{*pool_, handle};

  using Clock = std::chrono::steady_clock;
  // A request can shorten the client's limit but not extend it: 60 seconds asked of a 30-second
  // client stay 30.
  const auto limit = request.timeout ? std::min(*request.timeout, options_.timeout) : options_.timeout;
  // Fixed once for all hops: if the first redirect takes 12 of 30 seconds, the next hop has 18.
  const auto deadline = Clock::now() + limit;
  const std::optional<std::string> no_body;
  Hop hop{.url = request.url, .method = request.method, .body = &request.body};
  std::string hop_origin = origin;
  for (int redirects = 0;; ++redirects) {
    if (stop.stop_requested()) return fail(std::string(kCancelled));
    HeaderList headers;
    // Built again for each hop, since the origin and the body may have changed. A request that
    // never had a body counts as unchanged and keeps its content headers.
    QB_TRY(header_list(request, hop_origin, hop.body->has_value() || !request.body, headers));
    hop.headers = headers.list;
    // Rounded up, so a remaining 0.4 ms counts as 1 ms and only a deadline really reached ends the
    // request here.
    hop.timeout = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (hop.timeout <= std::chrono::milliseconds::zero())
      return fail("Operation timed out after " + std::to_string(limit.count()) + " milliseconds");

    Transfer transfer;
    transfer.response.method = hop.method;
    transfer.handle = handle;
    transfer.options = &options_;
    transfer.sink = (sink.on_head || sink.on_piece) ? &sink : nullptr;
    if (stop.stop_possible()) transfer.stop = &stop;
    char error_buffer[CURL_ERROR_SIZE] = {};
    const CURLcode code = perform(handle, hop, options_, transfer, error_buffer);

    // Comes before the check of the code, because on_header aborts a redirect and the code is then
    // an error. A cancelled transfer goes on to the cancellation below.
    if (transfer.redirected && !transfer.cancelled) {
      const std::string target = redirect_target(hop.url, transfer.response.header("location"));
      const std::string target_origin = target.empty() ? std::string() : origin_of(target);
      // Checked before anything is sent there.
      if (target_origin.empty() || (request.redirects == Redirects::WithinOrigin && target_origin != origin)) {
        transfer.response.redirect_refused = target_origin;
        return std::move(transfer.response);
      }
      if (!target_origin.starts_with("https://")) return fail("refusing to follow a redirect to " + target_origin);
      // Ten redirects are followed; an eleventh, met when the counter is 10, fails.
      if (redirects == kMaxRedirects) return fail("Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
      // A 303 says where the answer is, to be fetched (HEAD stays HEAD): the request is not made again
      // there. After 301 and 302 a POST becomes a GET, as libcurl does. Either way the body is dropped;
      // 307 and 308, and 301 or 302 for any other method, send the request again as it was.
      const long status = transfer.response.status;
      if ((status == 303 && hop.method != "HEAD") || (hop.method == "POST" && (status == 301 || status == 302))) {
        hop.method = "GET";
        hop.body = &no_body;
      }
      hop.url = target;
      // The next header list uses this to decide whether the Authorization header may go along.
      hop_origin = target_origin;
      continue;
    }
    if (code == CURLE_OK) return std::move(transfer.response);
    if (transfer.cancelled) transfer.stop_reason = std::string(kCancelled);
    if (!transfer.answered) {
      if (transfer.cancelled) return fail(std::string(kCancelled));
      // libcurl keeps a header line to 100 KiB and all of them to 300 KiB; past that it says only
      // "out of memory" or "Too large response headers". The status did arrive: it is the answer.
      const std::string failure = curl_failure(code, error_buffer);
      const bool too_large = transfer.headers_begun &&
                             (code == CURLE_OUT_OF_MEMORY || failure.starts_with("Too large response headers"));
      if (too_large) {
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        // Without a status there is no answer to return, so this becomes an error.
        if (status == 0) return fail(std::string(kHeadersTooLarge));
        transfer.response.status = status;
        // Headers read before the limit was hit are an incomplete set, so none are kept.
        transfer.response.headers.clear();
        transfer.response.body_error = std::string(kHeadersTooLarge);
        return std::move(transfer.response);
      }
      if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_WEIRD_SERVER_REPLY)
        return fail("the server answered with something other than HTTP");
      return fail(failure);
    }
    // The reason of the sink, the body limit or the cancellation comes first; libcurl's text
    // serves for a connection that broke.
    transfer.response.body_error = transfer.stop_reason ? *transfer.stop_reason : curl_failure(code, error_buffer);
    return std::move(transfer.response);
  }
}

// The limit itself is still allowed: with 6 bytes held and a limit of 10, a piece of 4 fits, while
// one of 5 fails and leaves the body as it was.
Result<void> append_capped(std::string& body, std::string_view piece, std::uint64_t limit) {
  if (body.size() + piece.size() > limit) return fail("the response body exceeds " + std::to_string(limit) + " bytes");
  body.append(piece);
  return {};
}

std::string origin_of(std::string_view url) {
  CURLU* parsed = curl_url();
  if (!parsed) return {};
  std::string text(url);
  std::string origin;
  if (curl_url_set(parsed, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      origin = std::string(scheme) + "://" + host;
      // The flag makes libcurl report no port when it is the scheme's default one.
      if (curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_NO_DEFAULT_PORT) == CURLUE_OK && port)
        origin += std::string(":") + port;
      std::ranges::transform(origin, origin.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(parsed);
  return origin;
}

// Empty for a status that is not listed; status_display then puts its own placeholder there.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

std::string status_display(long status) {
  auto phrase = reason_phrase(status);
  std::string code = std::to_string(status);
  // Pads to three digits, so a status of 0 shows as "000".
  if (code.size() < 3) code.insert(0, 3 - code.size(), '0');
  return code + " " + std::string(phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

namespace {

// Walks the parameters after the media type and returns the first charset without its quotes:
// 'text/html; charset="utf-8"' gives "utf-8". Empty when there is none.
std::string charset_of(std::string_view content_type) {
  size_t at = content_type.find(';');
  while (at != std::string_view::npos) {
    std::string_view rest = content_type.substr(at + 1);
    size_t next = rest.find(';');
    std::string_view param = trim_ows(rest.substr(0, next));
    size_t equals = param.find('=');
    if (equals != std::string_view::npos && iequals(trim_ows(param.substr(0, equals)), "charset")) {
      std::string_view value = trim_ows(param.substr(equals + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
    // `next` counts from the start of `rest`, one past `at`. In "text/html; a=b; charset=x" the
    // first semicolon is at 9 and `next` is 4, so the search goes on at 14.
    at = next == std::string_view::npos ? next : at + 1 + next;
  }
  return {};
}

}  // namespace

// Converts a body to UTF-8. A byte order mark outranks the charset of the content type and is
// removed; with neither, the text is taken as UTF-8.
std::string decode_text(std::string_view body, std::string_view content_type) {
  std::string charset = charset_of(content_type);
  if (body.starts_with("\xEF\xBB\xBF")) {
    charset = "UTF-8";
    body.remove_prefix(3);
  } else if (body.starts_with("\xFE\xFF")) {
    charset = "UTF-16BE";
    body.remove_prefix(2);
  } else if (body.starts_with("\xFF\xFE")) {
    charset = "UTF-16LE";
    body.remove_prefix(2);
  }
  // UTF-8 as it should be needs no conversion (which costs three times the text).
  if ((charset.empty() || iequals(charset, "utf-8") || iequals(charset, "utf8")) && text::is_valid_utf8(body))
    return std::string(body);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = charset.empty() ? nullptr : ucnv_open(charset.c_str(), &status);
  if (!converter || U_FAILURE(status)) {
    // ICU functions do nothing when handed a failed status, so it is cleared before the second
    // try. A charset ICU does not know is thus read as UTF-8.
    status = U_ZERO_ERROR;
    converter = ucnv_open("UTF-8", &status);
    if (U_FAILURE(status)) return std::string(body);
  }
  icu::UnicodeString text(body.data(), static_cast<int32_t>(body.size()), converter, status);
  ucnv_close(converter);
  // When the conversion fails the bytes are returned unconverted, without any byte order mark, so
  // the caller still gets the text.
  if (U_FAILURE(status)) return std::string(body);
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Refuses control characters, line breaks and null included, except the tab. Bytes from 0x80 up
// pass, so UTF-8 text can be sent.
bool valid_header_value(std::string_view value) {
  return std::ranges::none_of(value, [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; });
}

}  // namespace quillbox::http

/*
 * Serves scripted HTTPS answers from a background thread. The constructor creates certificates,
 * installs one handler for the listed methods and starts listening; the handler converts a library
 * request to a FakeRequest, has answer record it and choose a response, then sends that whole or
 * in pieces. Routes, recorded requests and the stop flag share mutex_, because tests and handler
 * threads use them at the same time. The destructor ends pending waits before it joins the
 * listening thread.
 */
#include "support/fake_github.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace quillbox::testing {
namespace {

bool iequals(const std::string& a, const std::string& b) {
  // Sizes are compared first so that std::equal cannot read past the end of b. The casts matter
  // because std::tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

void check(bool ok, const char* step) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + step + " failed");
}

// Owns the key so that it is freed even when a failed check throws.
struct Key {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  ~Key() { EVP_PKEY_free(key); }
};
struct Certificate {
  X509* cert = X509_new();
  ~Certificate() { X509_free(cert); }
};

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  // The context supplies both certificates, from which values such as "hash" and "keyid" are
  // computed.
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr, "extension");
  // The certificate stores its own copy, appended at the end (-1), so the extension is still ours
  // to free.
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

void fill(X509* cert, EVP_PKEY* key, const char* common_name, long serial) {
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from one hour ago to 24 hours ahead, which tolerates a small clock difference.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
}

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  // data points into the BIO's own memory, so the text must be copied before BIO_free.
  std::string text(data, static_cast<size_t>(length));
  BIO_free(bio);
  return text;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher and no passphrase: the key is written unencrypted, and read_key can load it without
  // a prompt.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<size_t>(length));
  BIO_free(bio);
  return text;
}

// The caller owns the result, which is null when the text does not parse.
X509* read_certificate(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return cert;
}

EVP_PKEY* read_key(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return key;
}

}  // namespace

TestPki make_test_pki() {
  // Shared by all calls in the process so that serials do not repeat; a first call running alone
  // uses 1 for the authority and 2 for the server.
  static std::atomic<long> serial{1};
  Key ca_key, server_key;
  Certificate ca, server;
  check(ca_key.key && server_key.key && ca.cert && server.cert, "key generation");

  fill(ca.cert, ca_key.key, "Quillbox Test Authority", serial++);
  // Issuer and subject are the same name, which makes the authority self-signed.
  X509_set_issuer_name(ca.cert, X509_get_subject_name(ca.cert));
  add_extension(ca.cert, ca.cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca.cert, ca.cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Must exist before the server certificate is built, whose authority key identifier is taken
  // from it.
  add_extension(ca.cert, ca.cert, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers all fields and extensions set before it.
  check(X509_sign(ca.cert, ca_key.key, EVP_sha256()) > 0, "authority signature");

  fill(server.cert, server_key.key, "127.0.0.1", serial++);
  X509_set_issuer_name(server.cert, X509_get_subject_name(ca.cert));
  add_extension(server.cert, ca.cert, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(server.cert, ca.cert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_extension(server.cert, ca.cert, NID_ext_key_usage, "serverAuth");
  // Clients check an address against IP entries and a host name against DNS entries, so both forms
  // of url need their own entry.
  add_extension(server.cert, ca.cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  add_extension(server.cert, ca.cert, NID_authority_key_identifier, "keyid");
  check(X509_sign(server.cert, ca_key.key, EVP_sha256()) > 0, "server signature");

  return {pem_of(ca.cert), pem_of(server.cert), pem_of(server_key.key)};
}

std::vector<std::string> FakeRequest::header_values(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) values.push_back(value);
  return values;
}

std::string FakeRequest::header(const std::string& name) const {
  auto values = header_values(name);
  return values.empty() ? std::string() : values.front();
}

// Defined here so that the header does not need the HTTP library.
struct FakeGitHub::Server {
  httplib::SSLServer server;
  Server(X509* cert, EVP_PKEY* key) : server(cert, key) {}
};

void bypass_proxy_for_loopback() {
  // Both spellings are set because programs differ in which they read; the 1 overwrites existing
  // values, for the whole process.
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  setenv("no_proxy", "127.0.0.1,localhost", 1);
}

FakeGitHub::FakeGitHub(std::size_t handler_threads) {
  bypass_proxy_for_loopback();
  std::string pattern = (std::filesystem::temp_directory_path() / "quillbox-fake-github-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real directory name
  // afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("could not create the fake server's directory");
  directory_ = pattern;
  TestPki pki = make_test_pki();
  ca_file_ = directory_ / "ca.pem";
  std::ofstream(ca_file_) << pki.ca_certificate;

  X509* cert = read_certificate(pki.server_certificate);
  EVP_PKEY* key = read_key(pki.server_key);
  server_ = std::make_unique<Server>(cert, key);
  // The server's TLS context holds its own references, so these can be dropped.
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!server_->server.is_valid()) throw std::runtime_error("the fake HTTPS server could not be set up");
  // A handler that waits occupies its thread, so this number limits how many delayed answers can
  // be open together.
  if (handler_threads > 0)
    server_->server.new_task_queue = [handler_threads] { return new httplib::ThreadPool(handler_threads); };

  auto handle = [this](const httplib::Request& raw, httplib::Response& out) {
    FakeRequest request;
    request.method = raw.method;
    // The raw target keeps percent-encoding: "/a%20b?x=1" gives path "/a%20b" and query "x=1".
    auto question = raw.target.find('?');
    request.path = raw.target.substr(0, question);
    if (question != std::string::npos) request.query = raw.target.substr(question + 1);
    for (const auto& [name, value] : raw.headers) {
      // The library adds these entries itself; the client did not send them.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
      request.headers.emplace_back(name, value);
    }
    request.body = raw.body;
    FakeResponse response = answer(request);
    // The request is already recorded, so a test can see it while the answer is still held back.
    wait(response.delay);
    out.status = response.status;
    for (const auto& [name, value] : response.headers) out.set_header(name, value);
    if (response.pieces.empty()) {
      out.body = response.body;
      if (!response.content_type.empty()) out.set_header("Content-Type", response.content_type);
      return;
    }
    // The provider runs after this handler returns and may be copied, so the pieces and the
    // position are shared between copies.
    auto pieces = std::make_shared<std::vector<std::string>>(std::move(response.pieces));
    auto next = std::make_shared<size_t>(0);
    const auto piece_delay = response.piece_delay;
    // The provider with a length has no `done`: the server stops once the announced bytes went out.
    const bool chunked = !response.content_length;
    auto provide = [this, pieces, next, piece_delay, chunked](httplib::DataSink& sink) {
      // The pause falls between pieces, so the first goes out at once.
      if (*next > 0) wait(piece_delay);
      const std::string& piece = (*pieces)[*next];
      if (!sink.write(piece.data(), piece.size())) return false;
      if (++*next == pieces->size() && chunked) sink.done();
      return true;
    };
    const std::string type = response.content_type.empty() ? "application/octet-stream" : response.content_type;
    if (response.content_length) {
      size_t total = 0;
      for (const auto& piece : *pieces) total += piece.size();
      // Pieces are chosen by next, not by offset: "ab" and "cde" announce 5 bytes and are sent at
      // offsets 0 and 2.
      out.set_content_provider(total, type, [provide, next, total](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset >= total) return true;
        return provide(sink);
      });
    } else {
      out.set_chunked_content_provider(type, [provide](size_t, httplib::DataSink& sink) { return provide(sink); });
    }
  };
  // One pattern accepts any path; the choice between routes is made in answer.
  for (const char* pattern_text : {".*"}) {
    server_->server.Get(pattern_text, handle);
    server_->server.Post(pattern_text, handle);
    server_->server.Patch(pattern_text, handle);
    server_->server.Put(pattern_text, handle);
    server_->server.Delete(pattern_text, handle);
    server_->server.Options(pattern_text, handle);
  }
  server_->server.set_tcp_nodelay(true);
  // Binding before the thread starts makes the port known to url as soon as the constructor
  // returns.
  port_ = server_->server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the fake HTTPS server could not bind to 127.0.0.1");
  thread_ = std::thread([this] { server_->server.listen_after_bind(); });
  // Waits for the listener in 2 ms steps, at most 500 times, about one second.
  for (int i = 0; i < 500 && !server_->server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

FakeGitHub::~FakeGitHub() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so that a thread in wait cannot miss the signal between testing the flag
    // and going to sleep.
    stopping_ = true;
  }
  stopping_signal_.notify_all();
  server_->server.stop();
  if (thread_.joinable()) thread_.join();
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

std::string FakeGitHub::url(const std::string& host) const { return "https://" + host + ":" + std::to_string(port_); }

void FakeGitHub::route(const std::string& method, const std::string& path, FakeHandler handler) {
  std::lock_guard lock(mutex_);
  routes_[{method, path}] = std::move(handler);
}

void FakeGitHub::route(const std::string& method, const std::string& path, FakeResponse response) {
  route(method, path, [response](const FakeRequest&) { return response; });
}

void FakeGitHub::fallback(FakeHandler handler) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(handler);
}

std::vector<FakeRequest> FakeGitHub::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeGitHub::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

FakeResponse FakeGitHub::answer(const FakeRequest& request) {
  FakeHandler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    // The full target is tried first: "/a?p=2" looks for that exact route, then for "/a", then
    // uses the fallback.
    auto found = routes_.find({request.method, request.path + (request.query.empty() ? "" : "?" + request.query)});
    if (found == routes_.end()) found = routes_.find({request.method, request.path});
    if (found != routes_.end()) handler = found->second;
    else handler = fallback_;
  }
  if (!handler)
    return FakeResponse::json(404, R"({"message":"Not Found","fake":"no route for )" + request.method + " " +
                                       request.path + R"("})");
  // Runs on a copy with the lock released, so a handler may itself call route or requests, which
  // lock mutex_.
  return handler(request);
}

void FakeGitHub::wait(std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return;
  std::unique_lock lock(mutex_);
  // The predicate ignores spurious wakeups and returns at once when the server is already
  // stopping.
  stopping_signal_.wait_for(lock, delay, [this] { return stopping_; });
}

}  // namespace quillbox::testing

#include "page_routes.hpp"

#include <memory>

#include "embedded_page.hpp"
#include "page_assets.hpp"

namespace quillbox::testhost {

void send_uncompressed(httplib::Response& response, std::string body, const std::string& content_type) {
  // An empty body is never compressed; a provider of known length never is.
  if (body.empty()) return response.set_content(std::move(body), content_type);
  auto bytes = std::make_shared<const std::string>(std::move(body));
  response.set_content_provider(bytes->size(), content_type,
                                [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                  return sink.write(bytes->data() + offset, length);
                                });
}

void register_page_routes(httplib::Server& server) {
  // The same embedded assets and the same policy as the app's scheme, a fresh nonce per document.
  // Decompressed once here; a client that accepts Brotli gets the stored bytes as they are.
  auto decoded = std::make_shared<const page_assets::DecodedPage>(page::embedded());
  server.Get(R"(/|/index\.html|/assets/[^/]+)", [decoded](const httplib::Request& request, httplib::Response& response) {
    auto served = decoded->serve(request.path, page_assets::accepts_brotli(request.get_header_value("Accept-Encoding")));
    if (!served) {
      response.status = 404;
      send_uncompressed(response, served.error(), "text/plain; charset=utf-8");
      return;
    }
    if (!served->content_security_policy.empty()) {
      response.set_header("Content-Security-Policy", served->content_security_policy);
      response.set_header("Cache-Control", "no-store");
    }
    if (!served->content_encoding.empty()) response.set_header("Content-Encoding", served->content_encoding);
    send_uncompressed(response, std::move(served->body), served->content_type);
  });
}

}  // namespace quillbox::testhost

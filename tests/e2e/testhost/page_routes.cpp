#include "page_routes.hpp"

#include "embedded_page.hpp"
#include "page_assets.hpp"

namespace quillbox::testhost {

void register_page_routes(httplib::Server& server) {
  // The same embedded assets and the same policy as the app's scheme, a fresh nonce per document.
  server.Get(R"(/|/index\.html|/assets/[^/]+)", [](const httplib::Request& request, httplib::Response& response) {
    auto served = page_assets::serve(page::embedded(), request.path);
    if (!served) {
      response.status = 404;
      response.set_content(served.error(), "text/plain; charset=utf-8");
      return;
    }
    if (!served->content_security_policy.empty()) {
      response.set_header("Content-Security-Policy", served->content_security_policy);
      response.set_header("Cache-Control", "no-store");
    }
    response.set_content(served->body, served->content_type);
  });
}

}  // namespace quillbox::testhost

#pragma once
// The test host's extra routes: serving the embedded page (GET /) with the same policy as the app.
#include <httplib.h>

#include <string>

namespace quillbox::testhost {

/// Registers the routes that serve the page. Called once before the server starts listening.
void register_page_routes(httplib::Server& server);

/// Sets the body to go out exactly as given. httplib's `set_content` compresses a text or JSON body
/// on every request whose client accepts it (Brotli at its highest quality), which costs far more
/// than sending it over loopback.
void send_uncompressed(httplib::Response& response, std::string body, const std::string& content_type);

}  // namespace quillbox::testhost

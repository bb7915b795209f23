#pragma once
// The test host's extra routes: serving the embedded page (GET /) with the same policy as the app.
#include <httplib.h>

namespace quillbox::testhost {

/// Registers the routes that serve the page. Called once before the server starts listening.
void register_page_routes(httplib::Server& server);

}  // namespace quillbox::testhost

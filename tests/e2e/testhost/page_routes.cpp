#include "page_routes.hpp"

namespace quillbox::testhost {

void register_page_routes(httplib::Server&) {}

}  // namespace quillbox::testhost

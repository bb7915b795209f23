#include "shell/backend.hpp"

namespace quillbox::shell {

SetupStep backend_setup() {
  return [](EventSink) -> Result<Dispatch> {
    // No command is available in this build yet; each call is answered as the dispatcher
    // answers an unknown name.
    return Dispatch([](std::string_view command, std::string_view, Reply reply) {
      reply(fail("Command " + std::string(command) + " not found"));
    });
  };
}

}  // namespace quillbox::shell

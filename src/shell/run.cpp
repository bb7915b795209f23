// Program start-up, in this order: the single-instance guard and the shell's services, the
// command handler and the setup step, the fixed context built on its own thread with an 8 MiB
// stack, then the shell and its event loop. Every start-up failure ends with exit status 101.
#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app.hpp"
#include "embedded_page.hpp"
#include "shell/backend.hpp"
#include "shell/shell.hpp"

namespace quillbox::shell {

namespace {

constexpr int startup_failure = 101;
constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

void* build_context(void* out) {
  auto built = config::build_context();
  const auto& page = page::embedded();
  if (!built || page.assets.empty()) {
    std::fputs("Quillbox failed to create the generated context\n", stderr);
    std::_Exit(startup_failure);
  }
  *static_cast<std::optional<Context>*>(out) = Context{std::move(*built), &page};
  return nullptr;
}

}  // namespace

int run(int argc, char** argv, const Adjust& adjust) {
  // Resolved before anything can replace it: the update installs over this file and the restart runs it.
  auto program = app::resolve_program_path();
  if (!program) std::fprintf(stderr, "Quillbox: %s\n", program.error().c_str());
  const std::filesystem::path program_path = program.value_or(std::filesystem::path());
  SetupStep setup = backend_setup(program_path);

  std::optional<Context> context;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, context_stack_size);
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, build_context, &context);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(created));
    return startup_failure;
  }
  pthread_join(thread, nullptr);
  if (adjust) adjust(*context, setup);

  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("error while running Quillbox: could not open a display\n", stderr);
    return startup_failure;
  }
  std::vector<std::string> arguments(argv, argv + argc);
  Shell shell(std::move(*context), std::move(setup), std::move(arguments), program_path);
  return shell.run();
}

}  // namespace quillbox::shell

#include "shell/backend.hpp"

#include "app.hpp"
#include "runtime.hpp"
#include "state.hpp"

namespace quillbox::shell {

namespace {

/// The backend for the process's lifetime: its task runtime, the shared state and the dispatcher.
struct Backend {
  runtime::Runtime runtime;
  std::unique_ptr<state::AppState> state;
  std::unique_ptr<app::Dispatcher> dispatcher;

  ~Backend() {
    // Let running tasks finish before the state they use goes away.
    runtime.shutdown();
  }
};

}  // namespace

SetupStep backend_setup() {
  return [](EventSink sink) -> Result<Dispatch> {
    auto backend = std::make_shared<Backend>();
    backend->state = QB_TRY(app::setup(app::inputs_from_environment()));
    backend->state->set_event_sink(std::move(sink));
    backend->dispatcher = std::make_unique<app::Dispatcher>(*backend->state, backend->runtime);
    return Dispatch([backend](std::string_view command, std::string_view arguments, Reply reply) {
      backend->dispatcher->dispatch(command, arguments, std::move(reply));
    });
  };
}

}  // namespace quillbox::shell

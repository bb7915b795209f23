#include "shell/backend.hpp"

#include "app.hpp"
#include "runtime.hpp"
#include "state.hpp"

#include <memory>

namespace quillbox::shell {
namespace {

/// The backend of the running program, kept alive by the dispatch function the shell holds.
struct Backend {
  runtime::Runtime runtime;
  std::unique_ptr<state::AppState> state;
  std::unique_ptr<app::Dispatcher> dispatcher;

  // Tasks use the state: let them finish before it goes.
  ~Backend() { runtime.shutdown(); }
};

}  // namespace

SetupStep backend_setup(std::filesystem::path program) {
  return backend_setup(app::inputs_from_environment(std::move(program)));
}

SetupStep backend_setup(state::Inputs inputs) {
  return [inputs = std::move(inputs)](EventSink sink) -> Result<Dispatch> {
    auto backend = std::make_shared<Backend>();
    auto state = app::setup(inputs, std::move(sink));
    if (!state) return fail(std::move(state).error());
    backend->state = std::move(*state);
    backend->dispatcher = std::make_unique<app::Dispatcher>(*backend->state, backend->runtime);
    return Dispatch([backend](std::string_view command, std::string_view arguments_json, Reply reply) {
      backend->dispatcher->dispatch(command, arguments_json, std::move(reply));
    });
  };
}

}  // namespace quillbox::shell

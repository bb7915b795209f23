#include "state.hpp"

#include <limits>

namespace quillbox::state {

OperationLease::OperationLease(OperationLease&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)), path_(std::move(other.path_)) {}

OperationLease::~OperationLease() {
  if (state_) state_->release_operation(path_);
}

AppState::AppState(Inputs inputs) : inputs_(std::move(inputs)) {}

AppState::~AppState() = default;

Result<std::unique_ptr<AppState>> AppState::create(Inputs inputs) {
  if (!inputs.user_data_dir || inputs.user_data_dir->empty()) {
    return fail("Could not determine the application data directory");
  }
  std::unique_ptr<AppState> state(new AppState(std::move(inputs)));
  state->data_dir_ = *state->inputs_.user_data_dir / kDataDirName;
  state->agent_tools_path_ = state->data_dir_ / "agent-tools.json";
  state->catalog_path_ = state->data_dir_ / "catalog.json";
  state->workspace_settings_path_ = state->data_dir_ / "workspace.json";
  return state;
}

Result<OperationLease> AppState::acquire_operation(const std::filesystem::path& project_path) {
  return active_operations_.lock([&](std::set<std::filesystem::path>& active) -> Result<OperationLease> {
    if (!active.insert(project_path).second) return fail("Another operation is already using this project folder");
    return OperationLease(this, project_path);
  });
}

void AppState::release_operation(const std::filesystem::path& path) {
  // With the lock unusable no later lease can be granted anyway: leave the set alone.
  (void)active_operations_.lock([&](std::set<std::filesystem::path>& active) { active.erase(path); });
}

Result<std::uint64_t> AppState::begin_project_scan() {
  return scan_generation_.lock([](std::uint64_t& generation) {
    if (generation != std::numeric_limits<std::uint64_t>::max()) ++generation;
    return generation;
  });
}

void AppState::set_event_sink(EventSink sink) {
  auto next = sink ? std::make_shared<const EventSink>(std::move(sink)) : nullptr;
  std::lock_guard lock(sink_mutex_);
  sink_ = std::move(next);
}

void AppState::emit(std::string_view event, std::string_view payload_json) const {
  std::shared_ptr<const EventSink> sink;
  {
    std::lock_guard lock(sink_mutex_);
    sink = sink_;
  }
  if (sink) (*sink)(event, payload_json);
}

}  // namespace quillbox::state

/*
 * Keeps the stored documents, the folder watcher, the scan counter and the folder claims behind
 * one object that threads can share. Start-up fills it from the data folder; later, a save goes
 * through a document's write lock, to disk and then into memory. A scan first takes a number and
 * hands it back with its results, which are merged into the catalog while that number is still the
 * newest. Watcher reports leave through the event sink, which can be swapped while events are
 * being sent.
 */
#include "state.hpp"

#include "config.hpp"
#include "json/record.hpp"
#include "log.hpp"
#include "updater.hpp"

#include <limits>

namespace quillbox::state {

// The source lease is left with a null state, so of the two destructors only the new owner's
// releases the path.
OperationLease::OperationLease(OperationLease&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)), path_(std::move(other.path_)) {}

OperationLease::~OperationLease() {
  // The lease holds a plain pointer, so it must be destroyed before the state it came from.
  if (state_) state_->release_operation(path_);
}

AppState::AppState(Inputs inputs) : inputs_(std::move(inputs)) {}

AppState::~AppState() = default;

Result<std::unique_ptr<AppState>> AppState::create(Inputs inputs) {
  if (!inputs.user_data_dir || inputs.user_data_dir->empty()) {
    return fail("Could not determine the application data directory");
  }
  // The constructor is private, which rules out make_unique here. `inputs` is moved from at this
  // point, so every later step reads the state's own copy.
  std::unique_ptr<AppState> state(new AppState(std::move(inputs)));
  // With a data folder of /home/u/.local/share, the catalog path becomes
  // /home/u/.local/share/com.tarvane.quillbox/catalog.json.
  state->data_dir_ = *state->inputs_.user_data_dir / kDataDirName;
  state->agent_tools_path_ = state->data_dir_ / "agent-tools.json";
  state->catalog_path_ = state->data_dir_ / "catalog.json";
  state->workspace_settings_path_ = state->data_dir_ / "workspace.json";
  // Saves of an earlier run killed before their rename left their temporary files here.
  (void)storage::remove_abandoned_temporaries(state->data_dir_.string());

  const Inputs& in = state->inputs_;
  // Created before any settings file is read; it touches nothing on disk until its first use.
  state->metadata_storage_ = std::make_shared<metadata_storage::MetadataStorageHandle>(
      state->data_dir_, in.home.empty() ? std::nullopt : std::optional<std::filesystem::path>(in.home),
      in.metadata_seams);
  // The three documents are loaded into locals and moved into their locks at the end. A failure on
  // the way returns its error and discards the half-built state, so callers get a fully loaded
  // state or none.
  auto agent_tools = QB_TRY(agent_tools::load(state->agent_tools_path_, state->host()));
  auto catalog = QB_TRY(catalog::load(state->catalog_path_.string(), in.catalog_io));
  ::quillbox::workspace_settings::Environment env;
  env.builds_dir = in.builds_dir;
  // An empty home path means there is no home, so the field stays unset instead of holding an
  // empty string.
  if (!in.home.empty()) env.home = in.home.string();
  auto settings = QB_TRY(::quillbox::workspace_settings::load(state->workspace_settings_path_.string(), env, in.settings_failpoint));

  github::ClientOptions client;
  client.api_base = in.github_api_url;
  client.ca_file = in.github_ca_file;
  state->github_ = QB_TRY(github::GitHubClient::create(std::move(client)));
  state->credentials_ = in.credentials ? in.credentials : platform::secret_service_store();

  (void)state->agent_tools_.write([&](agent_tools::AgentToolSettings& value) { value = std::move(agent_tools); });
  (void)state->catalog_.write([&](catalog::ProjectCatalog& value) { value = std::move(catalog); });
  (void)state->settings_.write([&](models::WorkspaceSettings& value) { value = std::move(settings); });
  return state;
}

workspace::Host AppState::host() const {
  workspace::Host host;
  // PATH is handed on as an optional, which keeps an unset variable distinct from one set to an
  // empty value.
  host.path = inputs_.path_env;
  if (!inputs_.home.empty()) host.home = inputs_.home.string();
  return host;
}

commands::UpdateEnvironment AppState::update_environment() const {
  commands::UpdateEnvironment environment;
  auto updater = config::updater();
  // Endpoints and key are chosen independently: giving only one keeps the built-in value for the
  // other. A given but empty list still counts as given.
  environment.endpoints = inputs_.update_endpoints ? *inputs_.update_endpoints : std::move(updater.endpoints);
  environment.pubkey = inputs_.update_pubkey ? *inputs_.update_pubkey : std::move(updater.pubkey);
  environment.current_version = std::string(config::version);
  environment.install_path = inputs_.program_path;
  environment.api_base = inputs_.github_api_url;
  environment.ca_file = inputs_.github_ca_file;
  return environment;
}

Result<models::WorkspaceSettings> AppState::workspace_settings() const { return settings_.copy(); }

Result<catalog::ProjectCatalog> AppState::project_catalog() const { return catalog_.copy(); }

Result<agent_tools::AgentToolSettings> AppState::agent_tool_settings() const { return agent_tools_.copy(); }

Result<agent_tools::AgentToolSettings> AppState::save_agent_tool_settings(agent_tools::AgentToolSettings settings) {
  return agent_tools_.write([&](agent_tools::AgentToolSettings& current) -> Result<agent_tools::AgentToolSettings> {
    // Loading's notice belongs to the loaded settings; saved ones carry none.
    settings.warning.reset();
    // Saving comes before the assignment: on an error the function returns here with the settings
    // in memory as they were.
    if (auto saved = agent_tools::save(agent_tools_path_, settings, host()); !saved) return fail(saved.error());
    current = settings;
    return settings;
  });
}

Result<models::WorkspaceRoot> AppState::workspace_root(std::string_view id) const {
  return settings_.read([&](const models::WorkspaceSettings& settings) -> Result<models::WorkspaceRoot> {
    for (const auto& root : settings.roots) {
      if (root.id == id) return root;
    }
    return fail("Unknown workspace root: " + std::string(id));
  });
}

Result<models::WorkspaceRoot> AppState::default_workspace_root() const {
  // The default id and the list of roots are read under one read lock, so a save in between cannot
  // pair an old id with a new list.
  return settings_.read([&](const models::WorkspaceSettings& settings) -> Result<models::WorkspaceRoot> {
    for (const auto& root : settings.roots) {
      if (root.id == settings.defaultRootId) return root;
    }
    return fail("The default workspace root is unavailable");
  });
}

Result<std::optional<catalog::ProjectProtection>> AppState::local_protection(
    const models::LocalProjectRequest& local) const {
  return catalog_.read([&](const catalog::ProjectCatalog& c) { return catalog::local_protection(c, local); });
}

Result<std::optional<catalog::ProjectProtection>> AppState::github_protection(const models::RepoRequest& github) const {
  return catalog_.read([&](const catalog::ProjectCatalog& c) { return catalog::github_protection(c, github); });
}

Result<models::WorkspaceSettings> AppState::save_workspace_settings(models::WorkspaceSettings settings) {
  return settings_.write([&](models::WorkspaceSettings& current) -> Result<models::WorkspaceSettings> {
    // The save also gets the settings now in effect. What it returns, not what the caller passed,
    // goes into memory and back to the caller, so both match the file.
    auto saved = QB_TRY(::quillbox::workspace_settings::save(workspace_settings_path_.string(), std::move(settings), &current,
                                                 inputs_.settings_failpoint));
    current = saved;
    return saved;
  });
}

// The change runs while the catalog's write lock is held, so it must not call back into methods
// here that read or write the catalog.
Result<catalog::ProjectCatalog> AppState::update_catalog(const CatalogChange& change) {
  return catalog_.write([&](catalog::ProjectCatalog& current) -> Result<catalog::ProjectCatalog> {
    // If a change edits two projects and then fails, both edits vanish with this copy.
    catalog::ProjectCatalog copy = current;
    if (auto changed = change(copy); !changed) return fail(std::move(changed).error());
    if (auto saved = catalog::save(catalog_path_.string(), copy, inputs_.catalog_io); !saved) {
      return fail(std::move(saved).error());
    }
    current = copy;
    return copy;
  });
}

Result<catalog::ProjectCatalog> AppState::record_activity(std::string_view action, std::string_view target,
                                                         std::string_view outcome,
                                                         std::optional<std::string> message) {
  const auto& clock = inputs_.catalog_io.clock;
  // Capturing by reference is fine here, because the change has run by the time update_catalog
  // returns.
  return update_catalog([&](catalog::ProjectCatalog& c) -> Result<void> {
    catalog::append_activity(c, action, target, outcome, message, clock);
    return {};
  });
}

Result<void> AppState::reconcile_project_discoveries(std::uint64_t generation, std::vector<models::ScanEntry>& entries,
                                                     const std::vector<models::LocalProjectRequest>& removed,
                                                     const std::unordered_set<std::string>& all_roots,
                                                     const std::unordered_set<std::string>* completed_roots) {
  // The generation lock stays held while the discoveries are applied, so a scan that begins now
  // waits, and one that began earlier makes this one superseded.
  return scan_generation_.lock([&](std::uint64_t& current) -> Result<void> {
    // If one scan began as 4 and another has since begun as 5, the results of 4 end here, before
    // the catalog is touched.
    if (generation != current) return fail("The local scan was superseded by a newer request");
    return catalog_.write([&](catalog::ProjectCatalog& catalog) -> Result<void> {
      catalog::ProjectCatalog copy = catalog;
      // Works on the copy of the catalog but directly on the caller's entries, so a save that
      // fails afterwards does not undo what was written into them.
      bool changed = QB_TRY(catalog::reconcile_discoveries(copy, entries, removed, all_roots, completed_roots,
                                                           inputs_.catalog_io.clock));
      // A scan that found nothing new skips the file write and still succeeds.
      if (!changed) return {};
      if (auto saved = catalog::save(catalog_path_.string(), copy, inputs_.catalog_io); !saved) return saved;
      catalog = std::move(copy);
      return {};
    });
  });
}

scanner::ScanOptions AppState::scan_options() const {
  scanner::ScanOptions options;
  options.git_program = inputs_.git_program;
  options.walk = inputs_.scan_walk;
  return options;
}

Result<std::optional<std::uint64_t>> AppState::running_watcher_generation() {
  return watcher_.lock([](std::optional<watcher::WorkspaceWatcher>& slot) -> std::optional<std::uint64_t> {
    if (!slot) return std::nullopt;
    return slot->generation();
  });
}

Result<void> AppState::configure_workspace_watcher() {
  // One configuration at a time: the copy of the roots, the generation and the installation
  // happen in the same order for every configuration, so an older watcher is never installed last.
  std::lock_guard configuring(configure_mutex_);
  // A failure here or while creating the new watcher returns before the slot is touched, so the
  // running watcher carries on.
  auto settings = QB_TRY(workspace_settings());
  // The number is used up even if creation fails: after a failed first attempt with 1, the next
  // one gets 2. The count of configurations begun can therefore be ahead of the running watcher's
  // generation.
  std::uint64_t generation = watcher_generation_.fetch_add(1) + 1;
  auto watcher = QB_TRY(watcher::WorkspaceWatcher::create(
      std::move(settings.roots), generation,
      [this](const models::LocalFsChanged& change) -> Result<void> {
        emit("local-fs-changed", json::write_compact(change));
        return {};
      },
      inputs_.watcher_seams));
  std::optional<watcher::WorkspaceWatcher> previous;
  // Under the lock the watchers are only swapped. If the lock is unusable, the slot stays as it
  // was and the new watcher is destroyed on return.
  auto installed = watcher_.lock([&](std::optional<watcher::WorkspaceWatcher>& slot) {
    previous = std::move(slot);
    slot = std::move(watcher);
  });
  if (!installed) return installed;
  // The old watcher stops here, outside the watcher lock; a batch it had open is dropped.
  previous.reset();
  return {};
}

Result<OperationLease> AppState::acquire_operation(const std::filesystem::path& project_path) {
  return active_operations_.lock([&](std::set<std::filesystem::path>& active) -> Result<OperationLease> {
    // Inserting tests and claims in one step, so of two simultaneous callers one wins. Paths are
    // compared as spelled, without resolving links, so callers must spell a folder the same way
    // for the claim to be noticed.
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
    // At the largest value the counter stays put, since wrapping to 0 would make the newest scan
    // look older than earlier ones.
    if (generation != std::numeric_limits<std::uint64_t>::max()) ++generation;
    return generation;
  });
}

void AppState::set_event_sink(EventSink sink) {
  // An empty function becomes a null pointer, which removes the current sink and makes emit drop
  // events.
  auto next = sink ? std::make_shared<const EventSink>(std::move(sink)) : nullptr;
  std::lock_guard lock(sink_mutex_);
  sink_ = std::move(next);
}

void AppState::emit(std::string_view event, std::string_view payload_json) const {
  std::shared_ptr<const EventSink> sink;
  {
    std::lock_guard lock(sink_mutex_);
    // Only the pointer is copied under the lock; the call happens after it is released, so a sink
    // may itself emit or install another sink without deadlock. The copy keeps the function alive
    // if it is replaced meanwhile, so an old sink can still receive an event already under way,
    // and threads emitting together can call it at the same time.
    sink = sink_;
  }
  if (sink) (*sink)(event, payload_json);
}

}  // namespace quillbox::state

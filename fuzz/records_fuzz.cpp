// Arbitrary bytes as the stored text of every record: reading must never crash, hang or leak,
// and whatever reads must write and read back to the same record in both forms.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/record.hpp"
#include "models.hpp"

namespace {

using namespace quillbox;

// " at line {} column {}" closes the message.
bool ends_with_position(std::string_view message) {
  // Cuts a run of digits and the word before it off the end of message, which the enclosing
  // function shares by reference, so a second call carries on from where the first stopped.
  auto digits_before = [&](std::string_view word) {
    std::size_t end = message.size();
    while (end > 0 && message[end - 1] >= '0' && message[end - 1] <= '9') --end;
    // The first test rejects a message with no digit at its end. The length test must come before
    // substr, since end - word.size() would wrap around on a message shorter than the word.
    if (end == message.size() || end < word.size() || message.substr(end - word.size(), word.size()) != word) return false;
    message = message.substr(0, end - word.size());
    return true;
  };
  return digits_before(" column ") && digits_before(" at line ");
}

template <class T>
void exercise(std::string_view text, const Result<nlohmann::json>& parsed) {
  // Reads straight from text, so an error here knows its place in the input.
  auto record = json::read_text<T>(text);
  if (record) {
    auto again = json::read_text<T>(json::write_pretty(*record));
    if (!again || !(*again == *record)) std::abort();
    auto compact = json::parse_value(json::write_compact(*record));
    if (!compact) std::abort();
    auto from_value = json::read_value<T>(*compact);
    if (!from_value || !(*from_value == *record)) std::abort();
  } else if (!ends_with_position(record.error())) {
    std::abort();  // text messages always say where reading stopped
  }
  // A value already parsed has no text position left, so an error that still claims one is a
  // fault.
  if (parsed) {
    auto from_value = json::read_value<T>(*parsed);
    if (!from_value && ends_with_position(from_value.error())) std::abort();
  }
}

template <class... T>
void exercise_all(std::string_view text) {
  // Parsed once and shared by every record type; when it fails, only the reading from text is
  // exercised.
  auto parsed = json::parse_value(text);
  (exercise<T>(text, parsed), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace quillbox::models;
  exercise_all<LocalProjectRequest, RepoRequest, WorkspaceRoot, WorkspaceSettings, GitHealth,
               ProjectResourceSuggestion, ScanEntry, WorkspaceRootError, ScanResult, ScanDelta, ScanDeltaRequest,
               LocalFsChanged, ExternalUrlRequest, ProjectLinkMutation, ProjectProtectionMutation, ProjectEditorRequest,
               ProjectTodoRequest, AppUpdateInstallRequest, ArchiveRequest, VisibilityRequest, PublishRequest, Repo,
               RepoList, SecretFinding, PublishScanResult, PublishResult, GitInitResult, TodoOpenResult, EditorOption,
               AppUpdateInfo, AppUpdateCheckResult, AppUpdateProgress>(text);
  return 0;
}

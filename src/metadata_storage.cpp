#include "metadata_storage.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "digest.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "text.hpp"

namespace quillbox::metadata_storage {
namespace {

namespace pfs = platform::fs;
namespace process = platform::process;

constexpr std::string_view kRevisionTag = "quillbox-metadata-revision-v1";
/// More listing output than any 2048 revision paths can need.
constexpr std::size_t kListingOutputCap = 64u << 20;

std::string display(const fs::path& path) { return text::lossy_utf8(path.string()); }

std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path) {
    if (!part.empty()) out.push_back(part.string());
  }
  // "/a/b/" ends in an empty element and "/a/./b" in "."; neither names a component.
  std::erase(out, ".");
  return out;
}

bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

void append_le64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::vector<std::string> sorted_unique(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

bool directory_exists(const fs::path& path) {
  auto found = pfs::stat(path.string());
  return found && found->is_directory();
}

/// The failure, when it was the file system's refusal for want of space.
std::optional<std::string> space_failure(const std::string& error) {
  if (!storage::for_want_of_space(error)) return std::nullopt;
  return error;
}

/// No reload mends a save refused for want of space until space is freed: its sentence says so.
constexpr std::string_view kFreeSpace = ". Free some space, then reload project organization.";

/// How a save's sentence about `failure` ends: the way to free space when that was the want,
/// `otherwise` when it was not.
std::string ending_for(const std::string& failure, std::string_view otherwise = "") {
  return std::string(storage::for_want_of_space(failure) ? kFreeSpace : otherwise);
}

std::string not_enough_space(const std::string& failure) {
  return "There is not enough space to save project organization: " + failure + std::string(kFreeSpace);
}

bool regular_file_exists(const fs::path& path) {
  auto found = pfs::stat(path.string());
  return found && found->is_regular();
}

/// Moves what a non-blocking pipe holds now into `into`; closes the descriptor at its end.
Result<void> drain(pfs::Fd& fd, std::string& into) {
  char buffer[65536];
  while (fd.valid()) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      if (into.size() + static_cast<std::size_t>(n) > kListingOutputCap) {
        return fail("the output exceeds " + std::to_string(kListingOutputCap) + " bytes");
      }
      into.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      (void)fd.close();
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      break;
    } else {
      return fail(process::error_text(errno));
    }
  }
  return {};
}

void set_nonblocking(const pfs::Fd& fd) {
  if (!fd.valid()) return;
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
}

/// Ends the listing process and anything it started, and reaps it.
void stop(process::Child& child) {
  (void)child.kill_group();
  (void)child.wait();
}

/// Waits one poll interval, returning early when the helper exits or writes: a listing ends as
/// soon as the helper does instead of on the next whole interval.
void wait_for_news(const process::Child& child, std::chrono::milliseconds interval) {
  pollfd watched[3];
  nfds_t count = 0;
  for (int fd : {child.exit_fd(), child.stdout_pipe.get(), child.stderr_pipe.get()}) {
    if (fd >= 0) watched[count++] = {fd, POLLIN, 0};
  }
  // An interruption only ends this wait early; the caller checks again either way.
  (void)::poll(watched, count, static_cast<int>(interval.count()));
}

struct HelperOutput {
  std::string out;
  std::string err;
  bool success = false;
};

/// Runs the listing program under the time limit, polling for its exit.
Result<HelperOutput> run_listing(const fs::path& folder, const Seams& seams) {
  process::Command command(seams.find_program);
  command.arg(folder.string()).arg("-mindepth").arg("1").arg("-maxdepth").arg("1");
  command.arg("-type").arg("f").arg("-name").arg("*.json");
  command.out = process::Stdio::Pipe;
  command.err = process::Stdio::Pipe;
  command.new_process_group = true;
  auto child = process::spawn(command);
  if (!child) return fail("Could not start the revision-list helper: " + child.error());
  set_nonblocking(child->stdout_pipe);
  set_nonblocking(child->stderr_pipe);

  HelperOutput output;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Reading as it goes keeps a long listing from blocking on a full pipe.
    if (auto read = drain(child->stdout_pipe, output.out); !read) {
      stop(*child);
      return fail("Could not read revision-list output: " + read.error());
    }
    if (auto read = drain(child->stderr_pipe, output.err); !read) output.err.clear();
    auto exited = child->peek_exit();
    if (!exited) {
      stop(*child);
      return fail("Could not monitor the revision-list helper: " + exited.error());
    }
    if (*exited) {
      output.success = (*exited)->success();
      break;
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    if (elapsed > seams.listing_limit) {
      stop(*child);
      return fail("Listing synced metadata revisions timed out while iCloud Drive was responding");
    }
    wait_for_news(*child, seams.poll_interval);
  }
  // The helper has exited: what is left is in the pipes already (a process it left behind that
  // still holds a pipe is ended with it, so its output does not count).
  stop(*child);
  if (auto read = drain(child->stdout_pipe, output.out); !read) {
    return fail("Could not read revision-list output: " + read.error());
  }
  (void)drain(child->stderr_pipe, output.err);
  return output;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

Result<std::uint64_t> revision_size(const fs::path& path) {
  auto found = pfs::stat(path.string());
  if (!found) return fail("Could not inspect synced metadata revision: " + found.error().reason());
  auto size = static_cast<std::uint64_t>(found->size);
  if (size > revision_file_limit) {
    return fail("Synced metadata revision " + display(path) + " exceeds " + std::to_string(revision_file_limit) +
                " bytes");
  }
  return size;
}

/// Runs `work(i)` for every `i` below `count` on up to one thread per core, the calling thread
/// included, each thread given at least `per_thread` of them.
template <class Work>
void run_in_parallel(std::size_t count, std::size_t per_thread, Work&& work) {
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i);
  };
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min(count / per_thread, cores);
  std::vector<std::jthread> helpers;
  try {
    for (std::size_t i = 1; i < threads; ++i) helpers.emplace_back(run);
  } catch (const std::system_error&) {
    // Fewer threads only make it slower.
  }
  run();
}

fs::path revisions_folder_of(const fs::path& metadata_path) { return metadata_path.parent_path() / "revisions"; }

}  // namespace

// ---- the revision journal --------------------------------------------------------------------

bool is_revision_id(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string short_id(std::string_view id) { return std::string(id.substr(0, 12)); }

Result<std::string> canonical_store(const MetadataStore& store, std::size_t expected_size) {
  QB_TRY(metadata::validate(store));
  try {
    return json::write_compact(store, expected_size);
  } catch (const std::exception&) {
    return fail(std::string("Could not serialize project metadata for revisioning: ") + exception_detail(std::current_exception()));
  }
}

namespace {

/// The canonical form of a document that passes the checks of its file text as well
/// (`materialized_contents`). That text differs from the canonical form only in layout, so it is
/// measured instead of written: the document is validated and serialized once.
Result<std::string> checked_canonical(const MetadataStore& store, std::size_t expected_size = 0) {
  std::string canonical = QB_TRY(canonical_store(store, expected_size));
  QB_TRY(metadata::check_materialized_size(canonical));
  return canonical;
}

/// The revision id of a canonical form on top of parents already sorted and de-duplicated.
std::string revision_id_of(const std::vector<std::string>& sorted_parents, std::string_view canonical) {
  std::string input(kRevisionTag);
  input.push_back('\0');
  for (const auto& parent : sorted_parents) {
    append_le64(input, parent.size());
    input += parent;
  }
  append_le64(input, canonical.size());
  input += canonical;
  return digest::sha256_hex(input);
}

}  // namespace

Result<std::string> cloud_revision_id(std::vector<std::string> parents, const MetadataStore& store) {
  parents = sorted_unique(std::move(parents));
  return revision_id_of(parents, QB_TRY(canonical_store(store)));
}

Result<std::vector<ListingEntry>> list_revision_paths(const fs::path& folder, const Seams& seams) {
  if (auto made = pfs::create_directories(folder.string()); !made) {
    return fail("Could not access the synced revision directory: " + made.error().reason());
  }
  HelperOutput output = QB_TRY(run_listing(folder, seams));
  if (!output.success) {
    return fail("Could not list synced metadata revisions: " + std::string(text::trim_white_space(output.err)));
  }

  const auto lines = split_lines(output.out);
  for (auto line : lines) {
    // A name that is not UTF-8 makes the listing unreadable as text; naming the file lets the user
    // remove it.
    if (!text::is_valid_utf8(line)) {
      return fail("Could not read revision-list output: the file name of " + text::lossy_utf8(line) +
                  " is not valid UTF-8");
    }
  }
  // A line's text before its last slash is its folder; lines of one listing share it, so it is
  // compared with `folder` once and the entries are ordered by name within it.
  struct Listed {
    fs::path path;
    std::string_view folder_text;
    std::string_view name;
  };
  std::vector<Listed> listed;
  listed.reserve(lines.size());
  std::optional<std::string_view> checked_folder;
  for (auto line : lines) {
    fs::path path{std::string(line)};
    const std::size_t slash = line.rfind('/');
    const std::string_view folder_text = slash == std::string_view::npos ? std::string_view() : line.substr(0, slash);
    const bool in_folder = folder_text == checked_folder || same_path(path.parent_path(), folder);
    // A hidden ".json" has no extension at all.
    if (!in_folder || path.extension() != ".json") {
      return fail("The revision-list helper returned an unexpected path");
    }
    checked_folder = folder_text;
    listed.push_back({std::move(path), folder_text, line.substr(slash + 1)});
  }
  // Every listed file is history: a misnamed one (a cloud drive's "<id> 2.json", a stray
  // "notes.json") fails the load when it is read, because skipping it could hide a head.
  // The files are measured on every core, then taken in listing order.
  std::vector<Result<std::uint64_t>> sizes(listed.size(), std::uint64_t{0});
  run_in_parallel(listed.size(), 256, [&](std::size_t i) { sizes[i] = revision_size(listed[i].path); });
  std::uint64_t total = 0;
  for (const auto& size : sizes) {
    total += QB_TRY(size);
    if (total > history_byte_limit) {
      return fail("Metadata history exceeds its " + std::to_string(history_byte_limit) + "-byte safety limit");
    }
  }
  std::vector<std::size_t> order(listed.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Listed& x = listed[a];
    const Listed& y = listed[b];
    return x.folder_text == y.folder_text ? x.name < y.name : x.path < y.path;
  });
  std::vector<ListingEntry> entries;
  entries.reserve(order.size());
  for (std::size_t i : order) entries.push_back({std::move(listed[i].path), *sizes[i]});
  if (entries.size() > revision_count_limit) {
    return fail("Synced metadata history contains more than " + std::to_string(revision_count_limit) + " revisions");
  }
  return entries;
}

namespace {

/// A verified revision and its document's canonical form, made while verifying it.
struct VerifiedRevision {
  CloudRevision revision;
  std::string canonical;
};

Result<VerifiedRevision> verify_revision(const fs::path& path) {
  if (!path.has_stem()) return fail("A synced metadata revision has an invalid filename");
  const std::string stem = path.stem().string();
  if (!text::is_valid_utf8(stem) || !is_revision_id(stem)) {
    return fail("Synced metadata revision " + display(path) + " has an invalid filename");
  }
  QB_TRY(revision_size(path));
  auto content = pfs::read_file(path.string(), revision_file_limit);
  if (!content) return fail("Could not read synced metadata revision: " + content.error().reason());
  // The file may have grown since it was measured.
  if (content->size() > revision_file_limit) {
    return fail("Synced metadata revision " + display(path) + " exceeds " + std::to_string(revision_file_limit) +
                " bytes");
  }
  if (!text::is_valid_utf8(*content)) {
    return fail("Could not read synced metadata revision: stream did not contain valid UTF-8");
  }
  auto revision = json::read_text<CloudRevision>(*content);
  if (!revision) return fail("Could not parse synced metadata revision: " + revision.error());
  if (revision->schemaVersion != 1) {
    return fail("Unsupported synced metadata revision schema " + std::to_string(revision->schemaVersion));
  }
  if (revision->id != stem) return fail("A synced metadata revision ID does not match its filename");
  for (const auto& parent : revision->parents) {
    if (!is_revision_id(parent) || parent == revision->id) {
      return fail("Synced metadata revision " + short_id(revision->id) + " has an invalid parent");
    }
  }
  if (revision->parents != sorted_unique(revision->parents)) {
    return fail("Synced metadata revision " + short_id(revision->id) + " has unsorted or duplicate parents");
  }
  std::string canonical = QB_TRY(checked_canonical(revision->store, content->size()));
  // The parents are sorted and unique by now, as the id's input needs them.
  if (revision_id_of(revision->parents, canonical) != revision->id) {
    return fail("Synced metadata revision " + short_id(revision->id) + " failed its content hash");
  }
  return VerifiedRevision{std::move(*revision), std::move(canonical)};
}

/// The whole history, every file verified, each revision kept as `keep` makes it of the verified
/// one. `keep` runs on the thread that verified the file, so what it drops is freed there.
template <class Keep>
auto load_verified(const fs::path& folder, const Seams& seams, Keep keep)
    -> Result<std::map<std::string, std::invoke_result_t<Keep, VerifiedRevision&&>>> {
  using Kept = std::invoke_result_t<Keep, VerifiedRevision&&>;
  auto entries = QB_TRY(list_revision_paths(folder, seams));
  // Verifying a revision (parse, validate, hash) dominates a load; files are verified on every
  // core and the first failure in listing order is still the one reported.
  std::vector<Result<std::pair<std::string, Kept>>> read(entries.size(), fail(std::string()));
  run_in_parallel(entries.size(), 16, [&](std::size_t i) {
    try {
      auto verified = verify_revision(entries[i].path);
      if (!verified) {
        read[i] = fail(std::move(verified).error());
        return;
      }
      std::string id = verified->revision.id;
      read[i] = std::pair<std::string, Kept>(std::move(id), keep(std::move(*verified)));
    } catch (const std::exception&) {
      read[i] = fail(std::string("Could not read synced metadata revision: ") + exception_detail(std::current_exception()));
    }
  });
  std::map<std::string, Kept> history;
  for (auto& result : read) {
    auto [id, kept] = QB_TRY(std::move(result));
    if (!history.emplace(std::move(id), std::move(kept)).second) {
      return fail("Synced metadata history contains a duplicate revision");
    }
  }
  return history;
}

/// A verified revision as the head inspection needs it: its document is kept as its canonical
/// form, which is what the inspection compares, and is read back only for the revision it answers.
/// The documents are freed where they were verified: freeing thousands on one thread took as long
/// as verifying them on every core.
struct JournalEntry {
  std::vector<std::string> parents;
  std::string canonical;
};
using Journal = std::map<std::string, JournalEntry>;

Result<Journal> load_journal(const fs::path& folder, const Seams& seams) {
  return load_verified(folder, seams, [](VerifiedRevision&& verified) {
    return JournalEntry{std::move(verified.revision.parents), std::move(verified.canonical)};
  });
}

/// The document of a journal entry, read back from its canonical form.
Result<MetadataStore> document_of(const JournalEntry& entry) {
  return json::read_text<MetadataStore>(entry.canonical);
}

}  // namespace

Result<CloudRevision> read_cloud_revision(const fs::path& path) {
  return std::move(QB_TRY(verify_revision(path)).revision);
}

Result<std::map<std::string, CloudRevision>> load_revision_files(const fs::path& folder, const Seams& seams) {
  return load_verified(folder, seams, [](VerifiedRevision&& verified) { return std::move(verified.revision); });
}

namespace {

/// The heads of a history (revisions or journal entries), in ascending order, or the
/// missing-parent failure.
template <class Revision>
Result<std::vector<std::string>> heads_of(const std::map<std::string, Revision>& revisions) {
  std::set<std::string> named;
  for (const auto& [id, revision] : revisions) named.insert(revision.parents.begin(), revision.parents.end());
  for (const auto& parent : named) {
    if (!revisions.contains(parent)) {
      return fail("Synced metadata history is still missing parent revision " + short_id(parent));
    }
  }
  std::vector<std::string> heads;
  for (const auto& [id, revision] : revisions) {
    if (!named.contains(id)) heads.push_back(id);
  }
  return heads;
}

}  // namespace

Result<RevisionGraph> build_revision_graph(std::map<std::string, CloudRevision> revisions) {
  auto heads = QB_TRY(heads_of(revisions));
  return RevisionGraph{std::move(revisions), std::move(heads)};
}

Result<RevisionGraph> load_revision_graph(const fs::path& folder, const Seams& seams) {
  auto revisions = QB_TRY(load_revision_files(folder, seams));
  return build_revision_graph(std::move(revisions));
}

Result<std::string> write_cloud_revision(const fs::path& folder, std::vector<std::string> parents,
                                         const MetadataStore& store, const Seams& seams) {
  // The id needs the canonical form anyway; the file text's checks are made on it.
  const std::string canonical = QB_TRY(checked_canonical(store));
  if (auto made = pfs::create_directories(folder.string()); !made) {
    return fail("Could not create the synced revision directory: " + made.error().reason());
  }
  parents = sorted_unique(std::move(parents));
  for (const auto& parent : parents) {
    if (!is_revision_id(parent)) return fail("The synced metadata revision has an invalid parent");
  }
  std::string id = revision_id_of(parents, canonical);
  const fs::path target = folder / (id + ".json");

  if (auto existing = pfs::stat(target.string())) {
    // Reading verifies the file and makes its canonical form.
    VerifiedRevision found = QB_TRY(verify_revision(target));
    if (found.revision.id == id && found.revision.parents == parents && found.canonical == canonical) return id;
    return fail("Synced revision " + short_id(id) + " already exists with different content");
  }

  std::string text;
  try {
    text = json::write_pretty(CloudRevision{1, id, parents, store});
  } catch (const std::exception&) {
    return fail(std::string("Could not serialize the synced metadata revision: ") + exception_detail(std::current_exception()));
  }
  text += '\n';
  if (text.size() > revision_file_limit) {
    return fail("Project metadata exceeds the " + std::to_string(revision_file_limit) + "-byte synced revision limit");
  }
  auto entries = QB_TRY(list_revision_paths(folder, seams));
  if (entries.size() >= revision_count_limit) {
    return fail("Metadata history reached its " + std::to_string(revision_count_limit) + "-revision safety limit");
  }
  std::uint64_t total = 0;
  for (const auto& entry : entries) {
    if (__builtin_add_overflow(total, entry.size, &total)) {
      return fail("Metadata history size overflowed its safety counter");
    }
  }
  std::uint64_t with_new = 0;
  if (__builtin_add_overflow(total, static_cast<std::uint64_t>(text.size()), &with_new) ||
      with_new > history_byte_limit) {
    return fail("Metadata history would exceed its " + std::to_string(history_byte_limit) + "-byte safety limit");
  }
  QB_TRY(storage::write_atomic(target.string(), text, "synced metadata revision", seams.failpoint));
  return id;
}

// ---- head inspection -------------------------------------------------------------------------

namespace {

/// Makes metadata.json equal to the single head (unless it already is) and answers the head.
Result<CloudHead> finish_with_head(const fs::path& metadata_path, const std::string& id, const JournalEntry& head,
                                   const std::optional<std::string>& current_canonical, bool read_failed,
                                   bool upgraded, const Seams& seams) {
  MetadataStore store = QB_TRY(document_of(head));
  const bool in_step = current_canonical && !read_failed && !upgraded && *current_canonical == head.canonical;
  if (!in_step) QB_TRY(metadata::save(metadata_path.string(), store, seams.failpoint));
  return CloudHead{id, std::move(store), std::nullopt};
}

/// A history by position, so the walks below compare numbers: each revision's parents and
/// children, and the number of its document.
struct Shape {
  std::vector<std::vector<std::size_t>> parents;
  std::vector<std::vector<std::size_t>> children;
  std::vector<std::size_t> document;
  std::size_t documents = 0;
};

/// What a root stands for in one reading of the history: a position, or nothing.
constexpr std::size_t kNothing = static_cast<std::size_t>(-1);

/// A device records metadata.json as a root when the file arrives before the revision that wrote
/// it, so a line built on such a root came after that revision and everything it came through.
/// Which revision wrote the file is known only by its document: any revision holding it that the
/// root did not come before. `candidates` are those revisions. A root stands for nothing (the
/// file was the first of its history, or edited by hand) only where each candidate would make
/// the root come before itself.
struct Adoption {
  std::size_t root;
  std::vector<std::size_t> candidates;
  /// Some candidate may be one the root came before, through what other roots stand for.
  bool may_stand_for_nothing = false;
};

/// Marks `from` and everything reached from it through `links`.
void reach_all(const std::vector<std::vector<std::size_t>>& links, std::size_t from, std::vector<bool>& reached) {
  std::vector<std::size_t> stack{from};
  while (!stack.empty()) {
    const std::size_t at = stack.back();
    stack.pop_back();
    if (reached[at]) continue;
    reached[at] = true;
    stack.insert(stack.end(), links[at].begin(), links[at].end());
  }
}

std::vector<Adoption> adoptions_of(const Shape& shape) {
  const std::size_t count = shape.parents.size();
  std::vector<std::vector<std::size_t>> holders(shape.documents);
  for (std::size_t at = 0; at < count; ++at) holders[shape.document[at]].push_back(at);
  std::vector<Adoption> adoptions;
  for (std::size_t root = 0; root < count; ++root) {
    if (!shape.parents[root].empty() || holders[shape.document[root]].size() < 2) continue;
    std::vector<bool> later(count, false);
    reach_all(shape.children, root, later);
    Adoption adoption{root, {}};
    for (std::size_t at : holders[shape.document[root]]) {
      if (!later[at]) adoption.candidates.push_back(at);
    }
    if (!adoption.candidates.empty()) adoptions.push_back(std::move(adoption));
  }
  // What comes after a root when every root stands for all its candidates at once: the widest
  // the order of the history can be, so a candidate outside it never makes a loop.
  std::vector<std::vector<std::size_t>> after = shape.children;
  for (const auto& adoption : adoptions) {
    for (std::size_t candidate : adoption.candidates) after[candidate].push_back(adoption.root);
  }
  for (auto& adoption : adoptions) {
    std::vector<bool> later(count, false);
    reach_all(after, adoption.root, later);
    adoption.may_stand_for_nothing = std::any_of(adoption.candidates.begin(), adoption.candidates.end(),
                                                 [&](std::size_t candidate) { return later[candidate]; });
  }
  return adoptions;
}

/// Walks of the history that a reading may take: past them the history is too tangled to read
/// safely, and its heads are left for the user as a conflict.
class Budget {
 public:
  explicit Budget(std::size_t walks) : left_(walks) {}
  /// Takes `walks` from what is left; false once it is spent.
  bool spend(std::size_t walks) {
    if (walks > left_) {
      left_ = 0;
      spent_ = true;
    } else {
      left_ -= walks;
    }
    return !spent_;
  }
  bool spent() const { return spent_; }

 private:
  std::size_t left_;
  bool spent_ = false;
};

/// Whether `from` came after `target`, through parents and what roots stand for. A spent budget
/// answers true, which rules the choice out.
bool comes_after(const Shape& shape, const std::vector<std::size_t>& standing, std::size_t from, std::size_t target,
                 Budget& budget) {
  if (!budget.spend(1)) return true;
  std::vector<bool> seen(shape.parents.size(), false);
  std::vector<std::size_t> stack{from};
  while (!stack.empty()) {
    const std::size_t at = stack.back();
    stack.pop_back();
    if (at == target) return true;
    if (seen[at]) continue;
    seen[at] = true;
    stack.insert(stack.end(), shape.parents[at].begin(), shape.parents[at].end());
    if (standing[at] != kNothing) stack.push_back(standing[at]);
  }
  return false;
}

/// Every reading of what the roots stand for in which nothing comes before itself and no root
/// stands for nothing that could stand for a candidate. Calls `visit` with each (by position;
/// `kNothing` for every revision but a root that stands for something) until it answers false.
/// False when the budget ran out first.
bool for_each_reading(const Shape& shape, const std::vector<Adoption>& adoptions, Budget& budget,
                      const std::function<bool(const std::vector<std::size_t>&)>& visit) {
  std::vector<std::size_t> standing(shape.parents.size(), kNothing);
  auto maximal = [&] {
    return std::all_of(adoptions.begin(), adoptions.end(), [&](const Adoption& adoption) {
      return standing[adoption.root] != kNothing ||
             std::all_of(adoption.candidates.begin(), adoption.candidates.end(), [&](std::size_t candidate) {
               return comes_after(shape, standing, candidate, adoption.root, budget);
             });
    });
  };
  // A walk of the choices, one level per root, without recursion: a crafted history may have
  // thousands of roots. `next[level]` is the next choice to try there; the last is nothing.
  std::vector<std::size_t> next(adoptions.size() + 1, 0);
  std::size_t level = 0;
  while (!budget.spent()) {
    if (level == adoptions.size()) {
      if (maximal() && !budget.spent() && !visit(standing)) return true;
      if (level == 0) break;
      --level;
      continue;
    }
    const Adoption& adoption = adoptions[level];
    standing[adoption.root] = kNothing;
    const std::size_t choices = adoption.candidates.size() + (adoption.may_stand_for_nothing ? 1 : 0);
    bool chosen = false;
    while (!chosen && next[level] < choices) {
      const std::size_t choice = next[level]++;
      if (choice == adoption.candidates.size()) {
        chosen = true;
      } else if (!comes_after(shape, standing, adoption.candidates[choice], adoption.root, budget)) {
        standing[adoption.root] = adoption.candidates[choice];
        chosen = true;
      }
    }
    if (chosen) {
      next[++level] = 0;
      continue;
    }
    if (level == 0) break;
    --level;
  }
  return !budget.spent();
}

/// In one reading, the head (by its place in `head_at`) whose document every head converges on,
/// if one does: every other head holds the same document or adds nothing to the lines that hold
/// it. Those lines are every revision the heads holding the document came through, a root's
/// included with what the root stands for: a device that saves on the root it recorded for
/// another's metadata.json saves on that device's revision. A head adds nothing when each of its
/// revisions those lines lack keeps a parent's document (a merge, a save that changed nothing) or
/// is a root recording a document those lines hold, which holds no one's edit. Any other revision
/// is a save that changed the document, and its head conflicts. None when no document, or more
/// than one, qualifies.
std::optional<std::size_t> converging_in(const Shape& shape, const std::vector<std::size_t>& head_at,
                                         const std::vector<std::size_t>& standing) {
  const std::size_t count = shape.parents.size();
  const auto& parents = shape.parents;
  const auto& document = shape.document;
  std::optional<std::size_t> found;
  std::set<std::size_t> tried;
  for (std::size_t h = 0; h < head_at.size(); ++h) {
    const std::size_t kept = document[head_at[h]];
    if (!tried.insert(kept).second) continue;
    // The lines that hold the document: every revision they came through, and its document.
    std::vector<bool> on_line(count, false);
    std::vector<bool> line_holds(shape.documents, false);
    std::vector<std::size_t> stack;
    for (std::size_t at : head_at) {
      if (document[at] == kept) stack.push_back(at);
    }
    while (!stack.empty()) {
      const std::size_t at = stack.back();
      stack.pop_back();
      if (on_line[at]) continue;
      on_line[at] = true;
      line_holds[document[at]] = true;
      stack.insert(stack.end(), parents[at].begin(), parents[at].end());
      if (standing[at] != kNothing) stack.push_back(standing[at]);
    }
    // What a revision adds does not depend on the head it is reached from: each is judged once.
    std::vector<bool> judged(count, false);
    bool converges = true;
    for (std::size_t at : head_at) {
      if (document[at] != kept) stack.push_back(at);
    }
    while (converges && !stack.empty()) {
      const std::size_t at = stack.back();
      stack.pop_back();
      if (on_line[at] || judged[at]) continue;
      judged[at] = true;
      const auto& from = parents[at];
      converges = from.empty() ? line_holds[document[at]]
                               : std::any_of(from.begin(), from.end(),
                                             [&](std::size_t parent) { return document[parent] == document[at]; });
      stack.insert(stack.end(), from.begin(), from.end());
    }
    if (!converges) continue;
    // Two documents that could each be the one: the devices went different ways.
    if (found) return std::nullopt;
    found = h;
  }
  return found;
}

/// The head every other head converges on (`converging_in`) in every reading of what the roots
/// stand for. Where the readings part (one would take a save the other drops, or one finds no
/// such head), none: the files do not say which save came later, and guessing could merge an
/// acknowledged save away.
std::optional<std::string> converging_head(const Journal& history, const std::vector<std::string>& heads) {
  std::map<std::string_view, std::size_t> position;
  for (const auto& [id, entry] : history) position.emplace(id, position.size());
  const std::size_t count = history.size();
  Shape shape;
  shape.parents.resize(count);
  shape.children.resize(count);
  shape.document.resize(count);
  std::unordered_map<std::string_view, std::size_t> documents;
  for (const auto& [id, entry] : history) {
    const std::size_t at = position.at(id);
    for (const auto& parent : entry.parents) {
      shape.parents[at].push_back(position.at(parent));
      shape.children[position.at(parent)].push_back(at);
    }
    shape.document[at] = documents.try_emplace(entry.canonical, documents.size()).first->second;
  }
  shape.documents = documents.size();
  std::vector<std::size_t> head_at;
  std::set<std::size_t> head_documents;
  for (const auto& head : heads) {
    head_at.push_back(position.at(head));
    head_documents.insert(shape.document[head_at.back()]);
  }
  // Heads holding one document merge whatever the roots stand for.
  if (head_documents.size() == 1) return heads.front();

  // A judgement of the heads walks the history twice per document they hold at most.
  Budget budget(4096);
  std::optional<std::optional<std::size_t>> agreed;
  bool parted = false;
  const bool read = for_each_reading(shape, adoptions_of(shape), budget, [&](const auto& standing) {
    if (!budget.spend(2 * head_documents.size())) return false;
    const auto found = converging_in(shape, head_at, standing);
    if (!agreed) {
      agreed = found;
    } else if (*agreed != found) {
      parted = true;
    }
    // Once no head is taken, no later reading can make it one.
    return !parted && found.has_value();
  });
  if (!read || budget.spent() || parted || !agreed || !*agreed) return std::nullopt;
  return heads[**agreed];
}

}  // namespace

Result<CloudHead> inspect_cloud_head(const fs::path& metadata_path, bool seed_if_missing, const Seams& seams) {
  if (!metadata_path.has_parent_path()) return fail("The cloud metadata path has no parent directory");
  const fs::path folder = revisions_folder_of(metadata_path);
  Journal history = QB_TRY(load_journal(folder, seams));

  std::optional<metadata::LoadedStore> current;
  bool read_failed = false;
  if (auto read = metadata::load_existing(metadata_path.string())) {
    current = std::move(*read);
  } else if (history.empty()) {
    return fail(std::move(read).error());
  } else {
    read_failed = true;
  }

  if (!current && history.empty()) {
    if (!seed_if_missing) return fail("The authoritative metadata file and its revision history are unavailable");
    MetadataStore seeded = QB_TRY(metadata::load(metadata_path.string(), seams.failpoint));
    current = metadata::LoadedStore{std::move(seeded), false};
  }

  std::optional<std::string> current_canonical;
  if (current) {
    current_canonical = QB_TRY(canonical_store(current->store));
    const bool held = std::any_of(history.begin(), history.end(), [&](const auto& revision) {
      return revision.second.canonical == *current_canonical;
    });
    if (!held) {
      QB_TRY(write_cloud_revision(folder, {}, current->store, seams));
      history = QB_TRY(load_journal(folder, seams));
    }
  }
  const bool upgraded = current && current->upgraded;

  const std::vector<std::string> heads = QB_TRY(heads_of(history));
  if (heads.empty()) return fail("Synced metadata history has no current revision");
  if (heads.size() == 1) {
    return finish_with_head(metadata_path, heads.front(), history.at(heads.front()), current_canonical, read_failed,
                            upgraded, seams);
  }

  if (auto kept = converging_head(history, heads)) {
    const MetadataStore merged_store = QB_TRY(document_of(history.at(*kept)));
    std::string merge_id = QB_TRY(write_cloud_revision(folder, heads, merged_store, seams));
    Journal merged = QB_TRY(load_journal(folder, seams));
    const std::vector<std::string> merged_heads = QB_TRY(heads_of(merged));
    if (merged_heads.size() != 1 || merged_heads.front() != merge_id) {
      return fail("Could not converge identical synced metadata revisions");
    }
    return finish_with_head(metadata_path, merge_id, merged.at(merge_id), current_canonical, read_failed, upgraded,
                            seams);
  }

  const std::string* chosen = &heads.front();
  if (current_canonical) {
    for (const auto& head : heads) {
      if (history.at(head).canonical == *current_canonical) {
        chosen = &head;
        break;
      }
    }
  }
  std::string joined;
  for (const auto& head : heads) {
    if (!joined.empty()) joined += ", ";
    joined += short_id(head);
  }
  std::string message = "Conflicting synced portfolio versions were preserved (" + joined +
                        "). Editing is blocked so neither device's changes are lost. Revision files are stored in " +
                        display(folder) + ".";
  return CloudHead{*chosen, QB_TRY(document_of(history.at(*chosen))), std::move(message)};
}

// ---- storage location ------------------------------------------------------------------------

std::string_view provider_id(StorageProvider provider) {
  switch (provider) {
    case StorageProvider::ICloud: return "icloud";
    case StorageProvider::OneDrive: return "onedrive";
    case StorageProvider::Local: break;
  }
  return "local";
}

std::string_view provider_label(StorageProvider provider) {
  switch (provider) {
    case StorageProvider::ICloud: return "iCloud Drive";
    case StorageProvider::OneDrive: return "OneDrive";
    case StorageProvider::Local: break;
  }
  return "Local app data";
}

fs::path icloud_root(const fs::path& home) { return home / "Library" / "Mobile Documents" / "com~apple~CloudDocs"; }

Result<void> save_marker(const fs::path& marker_path, StorageProvider provider, const fs::path& root,
                         const Seams& seams) {
  std::string text;
  try {
    text = json::write_pretty(StorageMarker{1, std::string(provider_id(provider)), display(root)});
  } catch (const std::exception&) {
    return fail(std::string("Could not serialize the portfolio storage marker: ") + exception_detail(std::current_exception()));
  }
  text += '\n';
  return storage::write_atomic(marker_path.string(), text, "portfolio storage marker", seams.failpoint);
}

void append_warning(std::optional<std::string>& target, const std::optional<std::string>& addition) {
  if (!addition) return;
  if (!target || target->empty()) {
    target = addition;
  } else {
    *target += " " + *addition;
  }
}

namespace {

struct TrustedMarker {
  StorageProvider provider;
  fs::path root;
};

/// None: there is no marker. A message: the marker exists but cannot be trusted.
Result<std::optional<TrustedMarker>> read_marker(const fs::path& path) {
  if (!pfs::stat(path.string())) return std::optional<TrustedMarker>();
  auto content = pfs::read_file(path.string());
  if (!content) return fail("Could not read the portfolio storage marker: " + content.error().reason());
  auto marker = json::read_text<StorageMarker>(*content);
  if (!marker) return fail("Could not parse the portfolio storage marker: " + marker.error());
  if (marker->schemaVersion != 1) {
    return fail("Unsupported portfolio storage marker version " + std::to_string(marker->schemaVersion));
  }
  StorageProvider provider;
  if (marker->provider == "icloud") {
    provider = StorageProvider::ICloud;
  } else if (marker->provider == "onedrive") {
    provider = StorageProvider::OneDrive;
  } else {
    return fail("The portfolio storage provider is invalid");
  }
  fs::path root(marker->rootPath);
  if (!root.is_absolute()) return fail("The portfolio storage root is not absolute");
  return std::optional<TrustedMarker>(TrustedMarker{provider, std::move(root)});
}

/// Keeps this device's local document before cloud data replaces it. An archive that already
/// holds other bytes is never claimed for this copy: the copy goes under the next free name.
Result<fs::path> archive_local(const fs::path& data_dir, const fs::path& local, const Seams& seams) {
  auto local_bytes = pfs::read_file(local.string());
  for (int n = 1;; ++n) {
    fs::path archive = data_dir / (n == 1 ? std::string("metadata.pre-cloud.json")
                                          : "metadata.pre-cloud-" + std::to_string(n) + ".json");
    if (!pfs::stat(archive.string(), pfs::Follow::No)) {
      QB_TRY(storage::copy_atomic(local.string(), archive.string(), "pre-cloud metadata archive", seams.failpoint));
      return archive;
    }
    auto archived = pfs::read_file(archive.string());
    if (local_bytes && archived && *archived == *local_bytes) return archive;
  }
}

/// Moves this device's document into a newly detected cloud folder, or adopts what is there.
/// Answers the message for the user, if any.
Result<std::optional<std::string>> adopt_cloud_metadata(const fs::path& data_dir, const fs::path& cloud_document,
                                                        const Seams& seams) {
  if (!cloud_document.has_parent_path()) return fail("The cloud metadata path has no parent directory");
  const fs::path journal = revisions_folder_of(cloud_document);
  const fs::path local = data_dir / "metadata.json";
  auto listed = QB_TRY(list_revision_paths(journal, seams));

  if (!listed.empty()) {
    if (!regular_file_exists(local)) return std::optional<std::string>("Existing synced metadata history was selected.");
    fs::path archive = QB_TRY(archive_local(data_dir, local, seams));
    return std::optional<std::string>("Existing synced metadata history was selected. This device's local copy was "
                                      "preserved at " +
                                      display(archive) + ".");
  }
  const bool cloud_exists = static_cast<bool>(pfs::stat(cloud_document.string()));
  const bool local_exists = static_cast<bool>(pfs::stat(local.string()));
  if (!cloud_exists && local_exists) {
    MetadataStore store = QB_TRY(metadata::load(local.string(), seams.failpoint));
    QB_TRY(metadata::save(cloud_document.string(), store, seams.failpoint));
    QB_TRY(write_cloud_revision(journal, {}, store, seams));
    return std::optional<std::string>("Existing project organization and resources were migrated to " +
                                      display(cloud_document) + ".");
  }
  if (cloud_exists) {
    auto cloud = QB_TRY(metadata::load_existing(cloud_document.string()));
    if (!cloud) return fail("Cloud metadata disappeared during adoption");
    std::optional<std::string> message;
    if (local_exists) {
      auto mine = QB_TRY(metadata::load_existing(local.string()));
      if (!mine) return fail("Local metadata disappeared during adoption");
      std::string cloud_bytes = QB_TRY(metadata::materialized_contents(cloud->store));
      std::string local_bytes = QB_TRY(metadata::materialized_contents(mine->store));
      if (cloud_bytes != local_bytes) {
        fs::path archive = QB_TRY(archive_local(data_dir, local, seams));
        message = "Existing cloud metadata was selected. This device's different local copy was preserved at " +
                  display(archive) + ".";
      }
    }
    QB_TRY(write_cloud_revision(journal, {}, cloud->store, seams));
    QB_TRY(metadata::save(cloud_document.string(), cloud->store, seams.failpoint));
    return message;
  }
  MetadataStore seeded = QB_TRY(metadata::load(cloud_document.string(), seams.failpoint));
  QB_TRY(write_cloud_revision(journal, {}, seeded, seams));
  return std::optional<std::string>();
}

}  // namespace

// ---- the storage -----------------------------------------------------------------------------

MetadataStorage::MetadataStorage(fs::path metadata_path, fs::path mirror_path,
                                 std::optional<std::string> storage_warning, bool read_only, StorageProvider provider,
                                 Seams seams)
    : metadata_path_(std::move(metadata_path)),
      mirror_path_(std::move(mirror_path)),
      storage_warning_(std::move(storage_warning)),
      read_only_(read_only),
      provider_(provider),
      seams_(std::move(seams)) {}

bool MetadataStorage::ensure_cloud_directory() const {
  if (!cloud()) return true;
  if (!metadata_path_.has_parent_path()) return false;
  const fs::path folder = metadata_path_.parent_path();
  if (directory_exists(folder)) return true;
  if (!folder.has_parent_path() || !directory_exists(folder.parent_path())) return false;
  return static_cast<bool>(pfs::create_directories(folder.string()));
}

Result<std::string> MetadataStorage::loaded_journal_revision() {
  return revision_lock_.lock([](RevisionState& state) -> Result<std::string> {
    if (auto* loaded = std::get_if<Loaded>(&state)) return loaded->id;
    const std::optional<std::string>* no_space = nullptr;
    if (auto* not_loaded = std::get_if<NotLoaded>(&state)) no_space = &not_loaded->no_space;
    if (auto* conflict = std::get_if<Conflict>(&state)) no_space = &conflict->no_space;
    if (no_space && *no_space) return fail(not_enough_space(**no_space));
    if (std::holds_alternative<Conflict>(state)) {
      return fail("Portfolio versions conflict. Editing is blocked so no changes are lost.");
    }
    return fail("Reload project organization before saving");
  });
}

Result<CloudHead> MetadataStorage::inspect_before_save() const {
  return inspect_cloud_head(metadata_path_, false, seams_);
}

void MetadataStorage::set_runtime_warning(std::optional<std::string> warning) {
  if (warning && warning->empty()) warning.reset();
  (void)runtime_warning_.write([&](std::optional<std::string>& value) { value = std::move(warning); });
}

Result<std::optional<std::string>> MetadataStorage::runtime_warning() const { return runtime_warning_.copy(); }

Result<void> MetadataStorage::set_state(RevisionState state) {
  return revision_lock_.lock([&](RevisionState& value) { value = std::move(state); });
}

Result<RevisionState> MetadataStorage::state() {
  return revision_lock_.lock([](RevisionState& value) { return value; });
}

Result<MetadataStore> MetadataStorage::read_mirror_while_unavailable() {
  // Only reads: an old mirror is shown as it is and never upgraded or seeded here.
  if (!regular_file_exists(mirror_path_)) {
    return fail(std::string(provider_label(provider_)) + " is unavailable and no local Quillbox metadata mirror exists");
  }
  auto read = QB_TRY(metadata::load_existing(mirror_path_.string()));
  if (!read) {
    return fail(std::string(provider_label(provider_)) + " is unavailable and no local Quillbox metadata mirror exists");
  }
  return std::move(read->store);
}

Result<MetadataStore> MetadataStorage::load() {
  return operation_lock_.lock([&](std::monostate&) -> Result<MetadataStore> {
    const std::string label(provider_label(provider_));
    if (read_only_ && !cloud()) {
      if (!regular_file_exists(mirror_path_)) {
        return fail("Portfolio storage needs recovery and no local metadata copy exists at " + display(mirror_path_));
      }
      // Recovery only reads: no seed, no upgrade written.
      auto read = QB_TRY(metadata::load_existing(mirror_path_.string()));
      if (!read) {
        return fail("Portfolio storage needs recovery and no local metadata copy exists at " + display(mirror_path_));
      }
      QB_TRY(set_state(Conflict{}));
      return std::move(read->store);
    }
    if (cloud() && !ensure_cloud_directory()) {
      set_runtime_warning("The authoritative " + label +
                          " metadata file is unavailable. Project organization and resources are loaded from the "
                          "local mirror and cannot be edited until it returns.");
      QB_TRY(set_state(NotLoaded{}));
      return read_mirror_while_unavailable();
    }
    auto head = inspect_cloud_head(metadata_path_, !cloud(), seams_);
    if (!head) {
      const std::string& e = head.error();
      set_runtime_warning(cloud() ? "Quillbox could not safely read the synced metadata history: " + e +
                                        ". The local mirror is read-only until the cloud history is complete or "
                                        "repaired."
                                  : "Quillbox could not safely read the local metadata history: " + e +
                                        ". Editing is blocked until the history is repaired.");
      QB_TRY(set_state(NotLoaded{space_failure(e)}));
      if (!cloud()) return fail(e);
      return read_mirror_while_unavailable();
    }
    if (head->conflict) {
      QB_TRY(set_state(Conflict{}));
    } else {
      QB_TRY(set_state(Loaded{head->id}));
    }
    std::optional<std::string> warning = head->conflict;
    if (cloud()) {
      if (auto mirrored = metadata::save(mirror_path_.string(), head->store, seams_.failpoint); !mirrored) {
        append_warning(warning, "Cloud metadata loaded, but Quillbox could not update its local mirror: " +
                                    mirrored.error());
      }
    }
    set_runtime_warning(std::move(warning));
    return std::move(head->store);
  });
}

Result<void> MetadataStorage::save(const MetadataStore& store) {
  return operation_lock_.lock([&](std::monostate&) -> Result<void> {
    const std::string label(provider_label(provider_));
    if (read_only_) return fail("Portfolio data is in a read-only recovery state; resolve the storage warning before editing");
    if (cloud() && !ensure_cloud_directory()) {
      return fail("The authoritative " + label +
                  " metadata file is unavailable. Quillbox will not create an unsynchronized metadata branch; "
                  "reconnect the provider and refresh first.");
    }
    std::string token = QB_TRY(loaded_journal_revision());
    auto head = inspect_before_save();
    if (!head) {
      const std::string& e = head.error();
      QB_TRY(set_state(Conflict{space_failure(e)}));
      set_runtime_warning("Quillbox could not safely inspect the metadata history: " + e + ending_for(e));
      return fail("Could not verify the portfolio history before saving: " + e + ending_for(e));
    }
    if (head->conflict) {
      QB_TRY(set_state(Conflict{}));
      set_runtime_warning(head->conflict);
      return fail(*head->conflict);
    }
    if (head->id != token) {
      QB_TRY(set_state(NotLoaded{}));
      if (cloud()) {
        set_runtime_warning("Project organization changed in " + label +
                            " after Quillbox loaded it. Refresh before editing.");
        return fail("Project organization changed in " + label +
                    " after Quillbox loaded it. Refresh before saving so another device's changes are not "
                    "overwritten.");
      }
      set_runtime_warning("Project organization changed after Quillbox loaded it. Refresh before editing.");
      return fail("Project organization changed after Quillbox loaded it. Refresh before saving.");
    }
    if (seams_.save_point) seams_.save_point("checked");
    if (!metadata_path_.has_parent_path()) return fail("The cloud metadata path has no parent directory");
    auto written_revision = write_cloud_revision(revisions_folder_of(metadata_path_), {token}, store, seams_);
    if (!written_revision) {
      const std::string& e = written_revision.error();
      return fail(storage::for_want_of_space(e) ? not_enough_space(e) : e);
    }
    const std::string id = std::move(*written_revision);
    QB_TRY(set_state(Loaded{id}));
    if (seams_.save_point) seams_.save_point("revision-written");
    if (auto written = metadata::save(metadata_path_.string(), store, seams_.failpoint); !written) {
      (void)set_state(NotLoaded{space_failure(written.error())});
      std::string message = "Revision " + short_id(id) + " was preserved in " + (cloud() ? "synced" : "local") +
                            " history, but metadata.json could not be updated: " + written.error() +
                            ending_for(written.error(), ". Refresh before editing again.");
      set_runtime_warning(message);
      return fail(std::move(message));
    }
    if (seams_.save_point) seams_.save_point("document-written");
    set_runtime_warning(std::nullopt);
    if (cloud()) {
      if (auto mirrored = metadata::save(mirror_path_.string(), store, seams_.failpoint); !mirrored) {
        set_runtime_warning("Project organization was saved to " + label +
                            ", but the local mirror could not be updated: " + mirrored.error() +
                            ending_for(mirrored.error()));
      }
    }
    return {};
  });
}

MetadataStorageStatus MetadataStorage::status() {
  MetadataStorageStatus status;
  status.provider = std::string(provider_id(provider_));
  status.label = std::string(provider_label(provider_));
  status.path = display(metadata_path_);
  status.localMirrorPath = display(mirror_path_);
  status.syncEnabled = cloud();
  status.available = !cloud() || (metadata_path_.has_parent_path() && directory_exists(metadata_path_.parent_path()));
  auto current = state();
  const bool not_editable = !current || !std::holds_alternative<Loaded>(*current);
  if (cloud() && !status.available) {
    status.warning = "The authoritative " + status.label +
                     " metadata file is unavailable. The local mirror is read-only until it returns.";
  }
  if (!status.warning) {
    if (auto runtime = runtime_warning(); runtime && *runtime) status.warning = **runtime;
  }
  if (!status.warning) status.warning = storage_warning_;
  status.readOnly = read_only_ || !status.available || not_editable;
  return status;
}

// ---- the handle ------------------------------------------------------------------------------

MetadataStorageHandle::MetadataStorageHandle(fs::path data_dir, std::optional<fs::path> home, Seams seams)
    : data_dir_(std::move(data_dir)), home_(std::move(home)), seams_(std::move(seams)) {
  if (home_ && home_->empty()) home_.reset();
}

std::shared_ptr<MetadataStorage> MetadataStorageHandle::resolve_now() {
  const fs::path local = data_dir_ / "metadata.json";
  auto local_storage = [&](std::optional<std::string> warning, bool read_only) {
    return std::make_shared<MetadataStorage>(local, local, std::move(warning), read_only, StorageProvider::Local,
                                             seams_);
  };
  auto cloud_storage = [&](StorageProvider provider, const fs::path& root, std::optional<std::string> warning,
                           bool read_only) {
    return std::make_shared<MetadataStorage>(root / "Quillbox" / "metadata.json", local, std::move(warning), read_only,
                                             provider, seams_);
  };

  auto marker = read_marker(data_dir_ / "portfolio-storage.json");
  if (!marker) {
    return local_storage(marker.error() +
                             ". Quillbox is using the local metadata copy read-only because the previous cloud "
                             "location cannot be trusted.",
                         true);
  }
  StorageProvider provider = StorageProvider::ICloud;
  fs::path root;
  const bool detected = !*marker;
  if (*marker) {
    provider = (*marker)->provider;
    root = (*marker)->root;
  } else {
    if (!home_) return local_storage(std::nullopt, false);
    root = icloud_root(*home_);
    if (!directory_exists(root)) return local_storage(std::nullopt, false);
  }
  const fs::path cloud_folder = root / "Quillbox";
  if (!directory_exists(root)) return cloud_storage(provider, root, std::nullopt, false);
  if (auto made = pfs::create_directories(cloud_folder.string()); !made) {
    if (!detected) return cloud_storage(provider, root, std::nullopt, false);
    return local_storage(std::string(provider_label(provider)) + " was detected but Quillbox could not create its sync folder: " +
                             made.error().reason() + ". Using local app data.",
                         false);
  }
  if (!detected) return cloud_storage(provider, root, std::nullopt, false);

  auto adopted = adopt_cloud_metadata(data_dir_, cloud_folder / "metadata.json", seams_);
  if (!adopted) {
    return local_storage("Quillbox could not safely enable " + std::string(provider_label(provider)) + ": " +
                             adopted.error() + ". Using local app data.",
                         false);
  }
  std::optional<std::string> warning;
  append_warning(warning, *adopted);
  bool read_only = false;
  if (auto saved = save_marker(data_dir_ / "portfolio-storage.json", provider, root, seams_); !saved) {
    append_warning(warning, "Cloud metadata was prepared, but Quillbox could not remember its location: " +
                                saved.error() + ". Editing is blocked until the marker can be saved.");
    read_only = true;
  }
  return cloud_storage(provider, root, std::move(warning), read_only);
}

Result<std::shared_ptr<MetadataStorage>> MetadataStorageHandle::resolve() {
  return resolution_.lock([&](Resolution& resolution) -> Result<std::shared_ptr<MetadataStorage>> {
    if (auto* storage = std::get_if<std::shared_ptr<MetadataStorage>>(&resolution)) return *storage;
    if (auto* message = std::get_if<std::string>(&resolution)) return fail(*message);
    if (auto made = pfs::create_directories(data_dir_.string()); !made) {
      std::string message = "Could not create the Quillbox data directory: " + made.error().reason();
      resolution = message;
      return fail(std::move(message));
    }
    auto made = resolve_now();
    // What saves killed mid-way left; in the cloud folder a sync client would carry it to every device.
    // There another device may be saving right now, unseen by our locks: only files an hour quiet go.
    std::map<fs::path, std::chrono::seconds> folders;
    for (const fs::path& document : {made->mirror_path(), made->metadata_path()}) {
      const auto quiet_for = made->cloud() && document == made->metadata_path() ? std::chrono::hours(1) : std::chrono::hours(0);
      folders[document.parent_path()] = quiet_for;
      folders[revisions_folder_of(document)] = quiet_for;
    }
    for (const auto& [folder, quiet_for] : folders) (void)storage::remove_abandoned_temporaries(folder.string(), quiet_for);
    resolution = made;
    return made;
  });
}

Result<MetadataStore> MetadataStorageHandle::load() {
  auto storage = QB_TRY(resolve());
  return storage->load();
}

Result<void> MetadataStorageHandle::save(const MetadataStore& store) {
  auto storage = QB_TRY(resolve());
  return storage->save(store);
}

MetadataStorageStatus MetadataStorageHandle::status() {
  auto storage = resolve();
  if (!storage) {
    const std::string local = display(data_dir_ / "metadata.json");
    return MetadataStorageStatus{"local", "Local app data", local, local, false, false, true,
                                 "Quillbox could not initialize portfolio data storage: " + storage.error()};
  }
  return (*storage)->status();
}

}  // namespace quillbox::metadata_storage

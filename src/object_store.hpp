#pragma once
// The walk of a repository's object store before a review or a push: how much memory Git may use
// for what the folder really stores, the checks of stored files that Git's readers do not make
// and a push does (the loose objects a review reaches read whole, pack and reverse indexes), and
// the check that no object is stored twice with two contents. The listing and the readers are in
// object_reading.hpp.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "object_reading.hpp"
#include "result.hpp"

namespace quillbox::secrets {

/// What Git keeps of a history it lists grows with its objects (about 90 bytes an object at 10
/// million), so a review's Git has this much memory an object beyond every run's own limit.
inline constexpr std::uint64_t kMemoryPerObject = 128;

/// The memory of a review's Git for a repository of `objects` objects on a machine of `machine`
/// bytes: every run's own limit and `kMemoryPerObject` an object, at most what the machine has and
/// never less than the run's own. A small repository that makes Git take gigabytes still meets it.
[[nodiscard]] std::uint64_t review_memory_limit(std::uint64_t objects, std::uint64_t machine);

/// What packing a history for a push keeps grows with its objects too (a plain push of 10 million
/// took 3.7 GiB), so the push's Git has this much an object beyond a transfer's own limit.
inline constexpr std::uint64_t kPushMemoryPerObject = 512;

/// The memory of the push's Git for a repository of `objects` objects, by the rule of
/// `review_memory_limit` from a transfer's own limit.
[[nodiscard]] std::uint64_t push_memory_limit(std::uint64_t objects, std::uint64_t machine);

/// The objects a repository stores in `objects_directory`, counting only what its files really
/// hold on disk (their blocks, not their size, which a sparse file does not fill): a pack index
/// Git reads (version 1 or 2, beside the pack it describes) for no more objects than its own bytes
/// and its pack's hold, and a loose object only under an object's name, in a file that holds bytes.
/// What cannot be read counts nothing, so a forged, sparse or junk file lifts no limit.
[[nodiscard]] std::uint64_t stored_objects(const std::filesystem::path& objects_directory);

/// One walk of a repository's object store before a review. Every pack index Git reads must list
/// its objects in order, in a pack whose size has room for them, and a reverse index beside it
/// (which a push uses to walk the pack) must list them in the pack's order. The loose objects are
/// only listed: those the review reaches are read whole by `check_reached` and must be the object
/// their name says, with nothing after it (Git's readers hand a blob on as they inflate it and look
/// no further, while a push reads it whole and refuses it); what nothing reaches, a push never
/// reads. A store that fails any of these is refused: "The Git repository of {project} is corrupt:
/// {what}".
class StoredObjects {
 public:
  /// Walks `objects_directory`, the object store of the repository of `project`.
  [[nodiscard]] static Result<StoredObjects> walk(const std::filesystem::path& project,
                                                  const std::filesystem::path& objects_directory);
  StoredObjects(StoredObjects&& other) noexcept;
  StoredObjects& operator=(StoredObjects&& other) noexcept;
  StoredObjects(const StoredObjects&) = delete;
  StoredObjects& operator=(const StoredObjects&) = delete;
  ~StoredObjects();

  /// The objects the store holds, counted as `stored_objects` counts them.
  [[nodiscard]] std::uint64_t count() const { return count_; }

  /// Notes `oid` (as Git printed it) as one the review reaches. Called by one thread at a time.
  void reach(std::string_view oid);

  /// Reads whole the loose file of every object noted by `reach`, by up to
  /// `options.max_processes` threads: the first refusal, if any.
  [[nodiscard]] Result<void> check_reached(const ScanOptions& options);

  /// Every object stored in two packs, or twice in one pack index, read from each copy on its own
  /// and checked against its id: which pack a Git run finds an object in depends on what it read
  /// before, so copies that differ would have the review's listing and the push walk different
  /// histories. A loose copy the review reaches is read by `check_reached`, and a copy in a single
  /// pack is the one Git's readers read (they look in the packs first), so a store that packs each
  /// object once costs nothing here, whatever it also holds loose.
  [[nodiscard]] Result<void> check_second_copies(const RepoContext& context, const ScanOptions& options) const;

 private:
  struct Pack;
  StoredObjects();
  std::uint64_t count_ = 0;
  std::vector<std::unique_ptr<Pack>> packs_;
  std::filesystem::path project_;
  std::filesystem::path objects_;
  std::vector<std::array<unsigned char, 20>> loose_;  ///< the ids of the loose files, in order
  std::vector<std::size_t> reached_;                  ///< places in `loose_`
};

/// The machine's physical memory in bytes.
[[nodiscard]] std::uint64_t machine_memory();

}  // namespace quillbox::secrets

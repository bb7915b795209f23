#pragma once
// The walk of a repository's object store before a review or a push: how much memory Git may use
// for what the folder really stores, and the check that no object is stored twice with two
// contents. The listing and the readers are in object_reading.hpp.
#include <cstdint>
#include <filesystem>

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

/// The objects a repository stores in `objects_directory`: those its pack indexes count (read from
/// their headers: version 2, beside their pack, no more than the index's size holds) and its loose
/// object files. What cannot be read counts nothing.
[[nodiscard]] std::uint64_t stored_objects(const std::filesystem::path& objects_directory);

/// Every object `objects_directory` stores more than once (in two packs, or packed and loose) read
/// from each place on its own and checked against its id: which copy a Git run finds depends on
/// what it read before, so copies that differ would have the review's listing and the push walk
/// different histories. One place holding every object (a packed repository) costs nothing.
[[nodiscard]] Result<void> check_second_copies(const RepoContext& context, const std::filesystem::path& objects_directory,
                                               const ScanOptions& options);

/// The machine's physical memory in bytes.
[[nodiscard]] std::uint64_t machine_memory();

}  // namespace quillbox::secrets

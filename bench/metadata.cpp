// Load and save of the organization document with a revision history of 10, 500 and 2,048
// revisions, against the floor of reading and writing metadata.json alone, measured in one run.
//
// For each size it builds a chain of revisions in a fresh local data folder, then measures
// (best of --runs):
// - the floor: `metadata::load_existing` and `metadata::save` of the same document;
// - a load through the storage (every revision listed, read, verified and hashed);
// - a save through the storage (the history read again for the check, one revision written,
//   metadata.json replaced). The last save of the 2,048 size writes the 2,048th revision;
// - the hashing floor: `xargs -P$(nproc) sha256sum` over the same revision files, each process
//   given an equal share, so reading and hashing them runs on every core. Goal at 2,048 revisions:
//   load and save each within 2x of it.
//
// Usage: bench_metadata [--runs N] [--projects N]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>
#include <string>
#include <vector>

#include "metadata.hpp"
#include "metadata_storage.hpp"

namespace fs = std::filesystem;
namespace ms = quillbox::metadata_storage;
namespace metadata = quillbox::metadata;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

metadata::MetadataStore document(int projects, int version) {
  metadata::MetadataStore store;
  store.schemaVersion = 2;
  store.categories.push_back({"work", "Work", "#112233", "Day job", 0});
  store.tags.push_back({"rust", "Rust", "#aa3311", "", 0});
  for (int i = 0; i < projects; ++i) {
    metadata::ProjectMetadata project;
    project.categoryId = "work";
    project.tagIds = {"rust"};
    project.priority = static_cast<std::uint8_t>(1 + i % 5);
    project.notes = "Notes of project " + std::to_string(i) + ", version " + std::to_string(version);
    project.resources.push_back({"site", "Site", "https://example.com/" + std::to_string(i), "website", "", std::nullopt,
                                 "", false, "manual", std::nullopt, std::nullopt, 1, 2});
    store.projects["local:main:project-" + std::to_string(i)] = project;
  }
  return store;
}

template <class F>
double best_of(int runs, F&& body) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    body();
    best = std::min(best, seconds(Clock::now() - start));
  }
  return best;
}

void must(bool ok, const std::string& what) {
  if (!ok) {
    std::cerr << "bench_metadata: " << what << "\n";
    std::exit(1);
  }
}

/// Hashes every file of `folder` with `xargs -P<cores> sha256sum`, one equal share per process.
void hash_in_parallel(const fs::path& folder, const fs::path& list) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().string());
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  {
    std::ofstream out(list, std::ios::binary);
    for (const auto& file : files) out << file << '\0';
  }
  const std::size_t share = std::max<std::size_t>(1, (files.size() + cores - 1) / cores);
  const std::string command = "xargs -0 -P" + std::to_string(cores) + " -n" + std::to_string(share) +
                              " sha256sum < '" + list.string() + "' > /dev/null";
  must(std::system(command.c_str()) == 0, "hashing the revision files failed");
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  int projects = 50;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--runs") runs = std::atoi(argv[i + 1]);
    if (flag == "--projects") projects = std::atoi(argv[i + 1]);
  }
  const fs::path scratch = fs::temp_directory_path() / ("bench_metadata." + std::to_string(::getpid()));
  fs::create_directories(scratch);
  auto base = document(projects, 0);
  std::cout << "document: " << projects << " projects, " << metadata::materialized_contents(base).value().size()
            << " bytes; best of " << runs << " runs\n";
  std::printf("%10s %12s %12s %12s %12s %12s %10s %10s %10s %10s\n", "revisions", "floor load", "floor save",
              "hash floor", "load", "save", "load/floor", "save/floor", "load/hash", "save/hash");
  bool met = true;

  for (int size : {10, 500, 2048}) {
    const fs::path data = scratch / std::to_string(size);
    const fs::path doc = data / "metadata.json";
    fs::create_directories(data / "revisions");
    // The chain up to one below the size, leaving room for the measured saves (the last reaches it).
    const int saves = std::min(runs, size - 1);
    std::string parent;
    for (int i = 0; i < size - saves; ++i) {
      std::vector<std::string> parents;
      if (!parent.empty()) parents.push_back(parent);
      auto id = ms::write_cloud_revision(data / "revisions", parents, document(projects, i));
      must(id.has_value(), id ? "" : id.error());
      parent = *id;
    }
    must(metadata::save(doc.string(), document(projects, size - saves - 1)).has_value(), "save metadata.json");

    const fs::path floor_doc = scratch / ("floor-" + std::to_string(size)) / "metadata.json";
    double floor_save = best_of(runs, [&] { must(metadata::save(floor_doc.string(), base).has_value(), "floor save"); });
    double floor_load = best_of(runs, [&] { must(metadata::load_existing(floor_doc.string()).has_value(), "floor load"); });

    double hash_floor = best_of(runs, [&] { hash_in_parallel(data / "revisions", scratch / "files.list"); });

    ms::MetadataStorageHandle handle(data, std::nullopt);
    double load = best_of(runs, [&] {
      auto loaded = handle.load();
      must(loaded.has_value(), loaded ? "" : loaded.error());
    });
    double save = 1e9;
    for (int i = 0; i < saves; ++i) {
      auto start = Clock::now();
      auto saved = handle.save(document(projects, 100000 + i));
      save = std::min(save, seconds(Clock::now() - start));
      must(saved.has_value(), saved ? "" : saved.error());
    }
    std::printf("%10d %11.4fs %11.4fs %11.4fs %11.4fs %11.4fs %10.1f %10.1f %10.1f %10.1f\n", size, floor_load,
                floor_save, hash_floor, load, save, load / floor_load, save / floor_save, load / hash_floor,
                save / hash_floor);
    if (size == 2048) met = load <= 2 * hash_floor && save <= 2 * hash_floor;
  }
  std::cout << "goal at 2048 revisions, load and save within 2x of the hashing floor: " << (met ? "OK" : "MISSED")
            << "\n";
  fs::remove_all(scratch);
  return 0;
}

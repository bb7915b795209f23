#pragma once
// A small organization document for the storage tests, told apart by its one project's notes.
#include <string>

#include "metadata.hpp"

namespace quillbox::testing {

inline metadata::MetadataStore store_with_notes(const std::string& notes) {
  metadata::MetadataStore store;
  store.schemaVersion = 2;
  store.categories.push_back({"work", "Work", "#112233", "", 0});
  metadata::ProjectMetadata project;
  project.categoryId = "work";
  project.notes = notes;
  store.projects["local:main:app"] = project;
  return store;
}

}  // namespace quillbox::testing

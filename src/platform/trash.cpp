/*
 * Makes one blocking GIO call and turns a failure's GError into the Result's message, freeing each
 * GLib object by hand.
 */
#include "platform/trash.hpp"

#include <gio/gio.h>

namespace quillbox::platform::trash {

Result<void> move_to_trash(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  const gboolean moved = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (moved) return {};
  // The text is copied because g_error_free releases the original.
  std::string message = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return fail(std::move(message));
}

}  // namespace quillbox::platform::trash

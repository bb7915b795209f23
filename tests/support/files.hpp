#pragma once
// File helpers shared by the tests of stored documents.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quillbox::testing {

/// A fresh directory under the system's temporary folder, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }
  /// `path()` joined with `name`.
  [[nodiscard]] std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void write_file(const std::string& path, const std::string& content);
/// The file's bytes; fails the current test when it cannot be read.
std::string read_file(const std::string& path);
bool exists(const std::string& path);
/// Names in a directory, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string& path);
/// Names in a directory that begin with ".tmp".
std::vector<std::string> temp_files(const std::string& path);

/// Runs `body` in a forked child and returns its exit status (the child's own `_exit` code, or
/// 0 when `body` returns; 255 if it throws). Used to end a writer in the middle of a save.
int run_in_child(const std::function<void()>& body);

/// Creates a FIFO (named pipe) at `path`; fails the current test when it cannot.
void make_fifo(const std::string& path);

/// Runs `body`, which reads the FIFO at `fifo` or not at all. A reader that waits for a writer is
/// released after a few seconds by opening and closing the write end, so a failing test ends
/// instead of hanging. Answers whether `body` returned without that help.
bool returns_without_a_writer(const std::string& fifo, const std::function<void()>& body);

/// Makes `path` a sparse file of `size` bytes (it takes almost no disk space), created when
/// missing and keeping its identity when it exists; fails the current test when it cannot.
void make_sparse(const std::string& path, std::uint64_t size);

/// A file of /proc, empty when its process ends while it is read (a stream iterator would throw).
std::string read_proc_file(const std::filesystem::path& path);

/// How far `body` raises this process's peak resident memory (VmHWM), in bytes. The peak is reset
/// first where the system allows it, so earlier work of the test does not hide a rise.
std::uint64_t peak_memory_rise(const std::function<void()>& body);

}  // namespace quillbox::testing

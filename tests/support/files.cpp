/*
 * Creates, reads and inspects files for tests, and runs test bodies under special conditions: in a
 * forked child, against a FIFO without a writer, or with peak memory measured. Failures are mostly
 * reported through GoogleTest; the directory listings instead come back empty when the folder
 * cannot be opened. The measuring and FIFO helpers rely on Linux's /proc and on POSIX calls.
 */
#include "support/files.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quillbox::testing {

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quillbox-test-XXXXXX").string();
  // mkdtemp replaces the X's in the string's own buffer, so `pattern` holds the real name
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << "could not write " << path;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "could not read " << path;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

bool exists(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling symbolic link counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(path, ec)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> temp_files(const std::string& path) {
  std::vector<std::string> names;
  for (auto& name : list_dir(path)) {
    if (name.starts_with(".tmp")) names.push_back(name);
  }
  return names;
}

int run_in_child(const std::function<void()>& body) {
  pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return -1;
  }
  // The child leaves through `_exit` on both paths, so it neither returns into the test runner nor
  // runs destructors that would delete the parent's scratch folders.
  if (pid == 0) {
    try {
      body();
    } catch (...) {
      ::_exit(255);
    }
    ::_exit(0);
  }
  int status = 0;
  // A signal can interrupt waitpid, so the wait is repeated.
  while (::waitpid(pid, &status, 0) < 0) {
  }
  // A child killed by a signal gives 128 plus its number, as in a shell: SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void make_fifo(const std::string& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << path << " failed";
}

bool returns_without_a_writer(const std::string& fifo, const std::function<void()>& body) {
  // The future's destructor waits for the thread, so a blocked `body` has to be released before
  // this function can return.
  auto done = std::async(std::launch::async, body);
  if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
    done.get();
    return true;
  }
  // Opening the write end completes a reader's open; closing it gives the reader its end.
  while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    // With O_NONBLOCK this open fails at once while nobody reads the FIFO, instead of blocking
    // this thread too; the loop then tries again.
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  done.get();
  return false;
}

void make_sparse(const std::string& path, std::uint64_t size) {
  // Without O_TRUNC an existing file keeps its content up to `size`; ftruncate cuts or extends the
  // rest.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << "could not open " << path;
  const int rc = ::ftruncate(fd, static_cast<off_t>(size));
  ::close(fd);
  ASSERT_EQ(rc, 0) << "could not extend " << path;
}

namespace {

std::uint64_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // `substr(6)` drops "VmHWM:" and stoull skips the blanks: "VmHWM: 2048 kB" gives 2097152.
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;  // reported in kB
  }
  ADD_FAILURE() << "no VmHWM in /proc/self/status";
  return 0;
}

}  // namespace

std::uint64_t peak_memory_rise(const std::function<void()>& body) {
  // "5" resets the peak to the current resident size.
  if (std::ofstream reset("/proc/self/clear_refs"); reset) reset << "5";
  const std::uint64_t before = peak_resident_bytes();
  body();
  const std::uint64_t after = peak_resident_bytes();
  // The values are unsigned, so a peak that did not grow must give 0 rather than wrap around.
  return after > before ? after - before : 0;
}

std::string read_proc_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace quillbox::testing

// The Secret Service store against a real gnome-keyring-daemon on a private D-Bus session that the test
// starts itself, so the developer's own keyring is never touched.
#include "platform/credentials.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "auth.hpp"

namespace quillbox::platform {
namespace {

/// Starts `argv` with `environment` added; its stdout goes to `out_fd` (or /dev/null), stdin from `in_fd`.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment, int in_fd, int out_fd) {
  // The parent returns at once with the child's id. A failed fork returns -1 the same way, and
  // stop() ignores that value.
  pid_t pid = fork();
  if (pid != 0) return pid;
  // putenv keeps the pointer instead of copying the text. The strings live in the caller's vector,
  // which lasts until execvp because the child never returns from here.
  for (const auto& entry : environment) putenv(const_cast<char*>(entry.c_str()));
  int null_fd = open("/dev/null", O_RDWR);
  dup2(in_fd >= 0 ? in_fd : null_fd, 0);
  dup2(out_fd >= 0 ? out_fd : null_fd, 1);
  dup2(null_fd, 2);
  // Only the three standard streams go along: a pipe end left open here would keep stdin from ending.
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  // execvp finds the end of the argument list by this null pointer.
  args.push_back(nullptr);
  execvp(args[0], args.data());
  // Reached only when execvp fails. _exit skips the exit handlers and buffered output that the
  // child inherited from the test process.
  _exit(127);
}

void stop(pid_t& pid) {
  // Zero means nothing is running. The guard matters because kill with 0 signals the caller's
  // whole process group, and with -1 every process it may signal.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // Waiting reaps the child and ensures it has ended before its directory is deleted.
  waitpid(pid, nullptr, 0);
  pid = 0;
}

bool name_has_owner(const std::string& address, const char* name) {
  GError* error = nullptr;
  // Connects by explicit address, since the polling happens before this process has the private
  // bus in its environment. The message bus flag makes GLib send the Hello call that a bus
  // requires before other calls.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection) {
    g_clear_error(&error);
    return false;
  }
  // Asking for the owner does not start the service. On an error or after 2 seconds reply is null,
  // owned stays FALSE, and the caller sees the name as not taken yet.
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_object_unref(connection);
  return owned != FALSE;
}

// One bus and one keyring daemon serve the whole suite. A setup step that fails stores its reason
// and leaves ready false, so the tests are skipped rather than failed on machines without these
// daemons.
class SecretServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillbox-keyring-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real directory name
    // afterwards.
    if (!mkdtemp(pattern.data())) {
      skip_reason = "could not create a temporary directory";
      return;
    }
    directory = pattern;
    std::filesystem::create_directories(directory / "data");
    std::filesystem::create_directories(directory / "runtime");
    std::filesystem::permissions(directory / "runtime", std::filesystem::perms::owner_all);
    std::vector<std::string> environment = {"HOME=" + directory.string(),
                                            "XDG_DATA_HOME=" + (directory / "data").string(),
                                            "XDG_RUNTIME_DIR=" + (directory / "runtime").string()};

    int address_pipe[2];
    if (pipe(address_pipe) != 0) {
      skip_reason = "could not create a pipe";
      return;
    }
    bus_pid = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, environment, -1,
                    address_pipe[1]);
    // The parent has to drop its copy of the write end. Otherwise, if dbus-daemon exited without
    // printing an address, the read loop below would wait forever instead of seeing end of file.
    close(address_pipe[1]);
    std::string address;
    char c;
    while (read(address_pipe[0], &c, 1) == 1 && c != '\n') address += c;
    close(address_pipe[0]);
    if (address.empty()) {
      skip_reason = "dbus-daemon did not start a session bus";
      return;
    }
    // Added only now because the address is known once the bus runs; the keyring daemon needs it
    // to join this bus.
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);

    // The login keyring is created and unlocked with the password read from stdin. An empty password
    // leaves gnome-keyring without a login collection, so the test uses a throwaway one.
    int password_pipe[2];
    if (pipe(password_pipe) != 0) {
      skip_reason = "could not create a pipe";
      return;
    }
    keyring_pid = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, environment,
                        password_pipe[0], -1);
    close(password_pipe[0]);
    const std::string password = "quillbox-test";
    if (write(password_pipe[1], password.data(), password.size()) < 0) skip_reason = "could not hand over the password";
    // Closing the last write end gives the daemon end of file, which marks the end of the
    // password.
    close(password_pipe[1]);
    // Waits at most 200 times 25 ms, about 5 seconds plus the lookups. The loop ends on success
    // and on timeout alike, so the name is checked once more below.
    for (int i = 0; i < 200 && !name_has_owner(address, "org.freedesktop.secrets"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!name_has_owner(address, "org.freedesktop.secrets")) {
      skip_reason = "gnome-keyring-daemon did not take the Secret Service name";
      return;
    }
    // The store under test is given no address, so the private bus has to come from the
    // environment. It must be set before the first use, because GLib shares one session connection
    // within the process.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ready = true;
  }

  static void TearDownTestSuite() {
    // The keyring daemon is a client of the bus, so it stops first. Both are gone before their
    // files are removed.
    stop(keyring_pid);
    stop(bus_pid);
    std::error_code ignored;
    if (!directory.empty()) std::filesystem::remove_all(directory, ignored);
  }

  void SetUp() override {
    // A skip raised in SetUp also keeps the test body from running.
    if (!ready) GTEST_SKIP() << "Secret Service unavailable: " << skip_reason;
  }

  static inline std::filesystem::path directory;
  static inline pid_t bus_pid = 0;
  static inline pid_t keyring_pid = 0;
  static inline bool ready = false;
  static inline std::string skip_reason;
};

TEST_F(SecretServiceTest, TokenRoundTrip) {
  auto store = secret_service_store();
  EXPECT_EQ(auth::has_github_token(*store), false);
  auto none = auth::load_token(*store);
  // Two layers are checked: the lookup itself succeeded, and the value inside it is empty. A
  // missing token is not an error.
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, std::nullopt);

  ASSERT_TRUE(auth::store_token(*store, "ghp_first"));
  EXPECT_EQ(auth::has_github_token(*store), true);
  EXPECT_EQ(auth::require_token(*store), "ghp_first");

  // A second save replaces the secret of the one entry.
  ASSERT_TRUE(auth::store_token(*store, "ghp_second \u00e9"));
  auto second = auth::load_token(*store);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, "ghp_second \u00e9");
  // Another account of the same service is a separate entry.
  ASSERT_TRUE(store->set(auth::kService, "someone-else", "other"));
  EXPECT_EQ(auth::require_token(*store), "ghp_second \u00e9");

  ASSERT_TRUE(auth::clear_token(*store));
  EXPECT_EQ(auth::has_github_token(*store), false);
  // Clearing an entry that is already gone still succeeds, whereas remove on the store tells the
  // two cases apart, as the last two checks show.
  ASSERT_TRUE(auth::clear_token(*store));
  // The result true also proves that clearing the token left the other account's entry in place.
  EXPECT_EQ(store->remove(auth::kService, "someone-else"), true);
  EXPECT_EQ(store->remove(auth::kService, "someone-else"), false);
}

}  // namespace
}  // namespace quillbox::platform

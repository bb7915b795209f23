#include "object_reading.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "git_conversation.hpp"
#include "text.hpp"

namespace quillbox::secrets {

namespace {

// An object id as Git prints it: exactly 40 or 64 hexadecimal digits.
Result<void> check_oid(std::string_view text) {
  const bool hex = std::all_of(text.begin(), text.end(), [](char c) { return text::hex_value(c) >= 0; });
  if ((text.size() == 40 || text.size() == 64) && hex) return {};
  return fail("Git returned an invalid object identifier");
}

}  // namespace

ReachableObjectsParser::ReachableObjectsParser(ListedObjectSink emit, std::optional<bool> zero_separated)
    : emit_(std::move(emit)), zero_(zero_separated) {}

Result<void> ReachableObjectsParser::feed(std::string_view bytes) {
  if (!zero_) {
    // The first record's end tells the form: a zero byte, or a line feed.
    const std::size_t end = bytes.find_first_of(std::string_view("\0\n", 2));
    if (end == std::string_view::npos) {
      pending_.append(bytes);
      return {};
    }
    zero_ = bytes[end] == '\0';
  }
  return take_records(pending_, bytes, *zero_ ? '\0' : '\n', [this](std::string_view record) { return take(record); });
}

Result<void> ReachableObjectsParser::finish() && {
  if (!pending_.empty()) QB_TRY(take(pending_));
  return emit_current();
}

// The current record's id (checked) and no paths yet; what the record held before is reused.
void ReachableObjectsParser::start_current(std::string_view oid, Place place) {
  current_.oid.assign(oid);
  current_.place = place;
  paths_ = 0;
  has_current_ = true;
}

void ReachableObjectsParser::add_path(std::string_view bytes) {
  if (paths_ == current_.paths.size()) current_.paths.emplace_back();
  std::string& path = current_.paths[paths_++];
  if (text::is_valid_utf8(bytes)) {
    path.assign(bytes);
  } else {
    path = text::lossy_utf8(bytes);
  }
}

Result<void> ReachableObjectsParser::emit_current() {
  if (!has_current_) return {};
  has_current_ = false;
  auto& paths = current_.paths;
  paths.resize(paths_);
  if (paths.size() > 1) {
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  }
  return emit_(std::move(current_));
}

Result<void> ReachableObjectsParser::take(std::string_view record) {
  if (zero_.value_or(false)) {
    // An id's record goes on until the next id.
    if (record.empty()) return {};
    if (record.size() >= 5 && record.starts_with("path=")) {
      if (has_current_) {
        add_path(record.substr(5));
        // A name is an object's the walk met in a tree; an empty one, a commit's tree.
        if (record.size() > 5) {
          current_.place = Place::Entry;
        } else if (current_.place == Place::CommitOrRoot) {
          current_.place = Place::Root;
        }
      }
      return {};
    }
    QB_TRY(check_oid(record));
    QB_TRY(emit_current());
    start_current(record, Place::CommitOrRoot);
    return {};
  }
  if (record.ends_with('\r')) record.remove_suffix(1);
  if (record.empty()) return {};
  const std::size_t space = record.find(' ');
  QB_TRY(check_oid(record.substr(0, space)));
  start_current(record.substr(0, space), Place::Commit);
  if (space != std::string_view::npos) {
    current_.place = space + 1 < record.size() ? Place::Entry : Place::Root;
    if (space + 1 < record.size()) add_path(record.substr(space + 1));
  }
  return emit_current();
}

Result<ObjectMap> parse_reachable_objects(std::string_view output) {
  ObjectMap map;
  ReachableObjectsParser parser(
      [&](ListedObject&& listed) -> Result<void> {
        auto& paths = map[std::move(listed.oid)];
        for (auto& path : listed.paths) paths.insert(std::move(path));
        return {};
      },
      output.find('\0') != std::string_view::npos);
  QB_TRY(parser.feed(output));
  QB_TRY(std::move(parser).finish());
  return map;
}

Result<std::string> parse_git_oid(std::string_view text) {
  QB_TRY(check_oid(text));
  return std::string(text);
}

// A history listing, handed to `consume` as Git writes it: it grows with the history, so it is
// neither held whole nor capped (standard error is).
Result<void> listing(const git::Command& base, std::initializer_list<std::string_view> args, const process::Sink& consume,
                     std::string_view label) {
  git::Command cmd = base;
  for (auto item : args) cmd.arg(std::string(item));
  return git::streamed_output(std::move(cmd), consume, kHistoryErrorCap, label);
}

Result<void> piped_listing(git::Command producer, git::Command consumer, const process::Sink& consume,
                           std::string_view label) {
  const std::string prefix = std::string(label) + ": ";
  if (auto refused = git::refusal(consumer)) return fail(prefix + *refused);
  consumer.in = process::Stdio::Pipe;
  consumer.out = process::Stdio::Pipe;
  consumer.err = process::Stdio::Pipe;
  auto child = process::spawn(consumer);
  if (!child) return fail(prefix + "could not start git: " + child.error());
  if (auto ready = read_without_waiting(*child); !ready) {
    (void)child->kill();
    (void)child->wait();
    return fail(prefix + "could not start git: " + ready.error());
  }
  process::ProgressWatch watch(*child);
  BufferedReader reader(child->stdout_pipe.get(), child->stderr_pipe.get(), &watch, &consumer);

  // The producer's output goes on to the consumer from a thread of its own, so neither side waits
  // for the other: the writer never reads and the reader never writes.
  std::atomic<bool> stop{false};
  std::atomic<bool> write_failed{false};
  std::optional<Result<void>> fed;
  auto feed = [&] {
    fed = git::streamed_output(
        std::move(producer),
        [&](std::string_view bytes) -> Result<void> {
          if (stop.load()) return fail(prefix + "the scan ended");
          if (auto sent = process::write_all(child->stdin_pipe.get(), bytes); !sent) {
            write_failed.store(true);
            return fail(prefix + "could not write to git: " + sent.error());
          }
          return {};
        },
        kHistoryErrorCap, label);
    // End of the input: the consumer finishes and exits.
    child->stdin_pipe = process::Fd();
  };
  std::thread writer;
  try {
    writer = std::thread(process::with_thread_bounds(feed));
  } catch (const std::system_error& error) {
    (void)child->kill();
    (void)child->wait();
    return fail(prefix + error.what());
  }

  Result<void> read = {};
  for (;;) {
    auto bytes = reader.read_some();
    if (!bytes) {
      read = fail(prefix + bytes.error());
      break;
    }
    if (bytes->empty()) break;
    if (auto taken = consume(*bytes); !taken) {
      read = std::move(taken);
      break;
    }
  }
  if (!read) {
    // Ending the consumer ends the writer's wait on a full pipe.
    stop.store(true);
    (void)child->kill();
  }
  writer.join();
  auto status = child->wait();
  reader.drain_errors();
  if (!read) return read;
  if (!status) return fail(prefix + "could not wait for git: " + status.error());
  // A producer that failed on its own (a bad revision, its memory) says most: the consumer only
  // lacked the rest of its input. One that could not write lost its consumer, which says why.
  if (fed && !*fed && (status->success() || !write_failed.load())) return std::move(*fed);
  if (!status->success()) return fail(prefix + git::failure_detail(consumer, *status, reader.errors()));
  watch.ended_well();
  return {};
}

}  // namespace quillbox::secrets

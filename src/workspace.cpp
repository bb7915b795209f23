#include "workspace.hpp"

// Must stand before the include: it makes the unsuffixed pcre2 names resolve to the 8-bit library,
// which is what byte strings need.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "agent_tools.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "project_git.hpp"
#include "scanner.hpp"
#include "text.hpp"
#include "url.hpp"

namespace quillbox::workspace {

// ---- repository coordinates ------------------------------------------------------------------
namespace {

struct PatternDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
using Pattern = std::unique_ptr<pcre2_code, PatternDeleter>;

// Gives a null Pattern when the expression does not compile; the error code and offset are
// dropped, and matches() then answers false for every text.
Pattern compile(std::string_view pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  // DOLLAR_ENDONLY: `$` is the very end of the text, so a trailing line feed does not match.
  return Pattern(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_DOLLAR_ENDONLY,
                               &error, &offset, nullptr));
}

// Creates its own match data on each call, so the shared static patterns are only read.
// pcre2_match reports both "no match" and its errors as negative numbers, so an error counts as no
// match.
bool matches(const Pattern& pattern, std::string_view text) {
  if (!pattern) return false;
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(pattern.get(), nullptr), &pcre2_match_data_free);
  if (!data) return false;
  return pcre2_match(pattern.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data.get(),
                     nullptr) >= 0;
}

// Compiled once per process on first use; afterwards only read.
const Pattern& owner_pattern() {
  // One to 39 characters: a letter or digit, then up to 38 more letters, digits or hyphens. `a`
  // matches, `-a` and the empty text do not.
  static const Pattern pattern = compile("^[A-Za-z0-9](?:[A-Za-z0-9-]{0,38})$");
  return pattern;
}

const Pattern& name_pattern() {
  static const Pattern pattern = compile("^[A-Za-z0-9_.-]{1,100}$");
  return pattern;
}

}  // namespace

// The name later becomes a path component under the root, and both parts go unescaped into the
// clone address. Neither pattern admits a slash, but the name pattern does admit dots, so `.` (the
// root itself) and `..` (its parent) are refused separately.
Result<void> validate_repo_coordinate(std::string_view owner, std::string_view name) {
  const Pattern& owner_rule = owner_pattern();
  const Pattern& name_rule = name_pattern();
  if (!matches(owner_rule, owner) || !matches(name_rule, name) || name == "." || name == "..") {
    return fail("Invalid GitHub repository coordinate");
  }
  return {};
}

// ---- opening projects, files and links -------------------------------------------------------

// Propagates the failure of a Result<void>.
#define QB_CHECK(expr)                                                      \
  do {                                                                      \
    if (auto qb_check_ = (expr); !qb_check_) return ::quillbox::fail(std::move(qb_check_).error()); \
  } while (0)

namespace {

namespace launcher = platform::launcher;

// Keeps an unset variable (nullopt) apart from one set to an empty text. The value is copied
// because a later change to the environment may invalidate the pointer getenv returns.
std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// The result points into the caller's vector, so that vector must outlive it; passing the
// temporary from editor_candidates() directly would leave it dangling.
const EditorCandidate* find_candidate(const std::vector<EditorCandidate>& candidates, std::string_view id) {
  for (const auto& candidate : candidates) {
    if (candidate.id == id) return &candidate;
  }
  return nullptr;
}

}  // namespace

// If PATH is unset, `path` stays empty and editor_program can find only the candidates given by
// absolute path.
Host Host::from_environment() { return Host{environment_value("PATH"), environment_value("HOME"), true, std::nullopt}; }

launcher::Desktop Host::desktop() const { return launcher::Desktop{path, file_manager_bus}; }

// The order matters twice: editors are offered in table order, and within one editor the first
// program found wins. The ids are what callers send back, and available_todo_editors also names
// two of them literally.
std::vector<EditorCandidate> editor_candidates() {
  return {
      {"vscode", "Visual Studio Code", {"/Applications/Visual Studio Code.app/Contents/Resources/app/bin/code", "code"}, false},
      {"cursor", "Cursor", {"/Applications/Cursor.app/Contents/Resources/app/bin/cursor", "cursor"}, false},
      {"zed", "Zed", {"/Applications/Zed.app/Contents/MacOS/zed", "/usr/local/bin/zed", "/opt/homebrew/bin/zed", "zed"}, false},
      {"xcode", "Xcode", {std::string(launcher::macos::kOpen)}, true},
  };
}

// Tries the programs in order: for `zed`, three absolute paths are tested as files before the bare
// name is looked up on the host's PATH. A bare name is skipped when the host has no PATH.
std::optional<std::string> editor_program(const EditorCandidate& candidate, const Host& host) {
  // Such editors are started through the macOS opener, which is never run here.
  if (candidate.open_with_application) return std::nullopt;
  for (const auto& program : candidate.programs) {
    if (program.starts_with('/')) {
      if (launcher::is_regular_file(program)) return program;
    } else if (host.path) {
      if (auto found = launcher::find_on_path(program, *host.path)) return found;
    }
  }
  return std::nullopt;
}

std::vector<models::EditorOption> available_project_editors(const Host& host) {
  std::vector<models::EditorOption> options;
  for (const auto& candidate : editor_candidates()) {
    if (editor_program(candidate, host)) options.push_back({candidate.id, candidate.label});
  }
  return options;
}

// Looks the program up again instead of relying on an earlier list, so an editor removed since it
// was offered ends in "is not installed". Editors marked open_with_application end there too, as
// editor_program finds nothing for them.
Result<void> open_project_editor(const std::string& path, std::string_view editor_id, const Host& host) {
  const auto candidates = editor_candidates();
  const EditorCandidate* candidate = find_candidate(candidates, editor_id);
  if (!candidate) return fail("Choose a supported editor");
  const auto program = editor_program(*candidate, host);
  if (!program) return fail(candidate->label + " is not installed");
  return launcher::spawn_application({*program, {path}, {}}, "Could not open " + candidate->label);
}

Result<void> open_external_url(std::string_view text, const Host& host) {
  auto parsed = url::parse(text);
  if (!parsed) return fail("The external URL is invalid");
  if ((parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host || parsed->host->empty() ||
      !parsed->username.empty() || !parsed->password.empty()) {
    return fail("Only credential-free HTTP and HTTPS URLs can be opened");
  }
  constexpr std::string_view context = "Could not open the external URL";
  // Opens the address rebuilt from the parsed parts, not the caller's text, so what is handed on
  // is what the checks above looked at.
  auto open = launcher::opener(host.desktop(), parsed->href());
  if (!open) return fail(std::string(context) + ": no desktop opener is available");
  return launcher::run_and_check(*open, context);
}

Result<void> open_local_folder(const std::filesystem::path& root, std::string_view folder, const Host& host) {
  const std::filesystem::path path = QB_TRY(scanner::resolve_folder(root, folder));
  return launcher::reveal(host.desktop(), path.string(), "Could not reveal the local project folder", host.bus_address);
}

Result<void> open_system_trash(const Host& host) {
  constexpr std::string_view context = "Could not open the system Trash";
  auto open = launcher::opener(host.desktop(), "trash:///");
  if (!open) return fail(std::string(context) + ": no desktop opener is available");
  return launcher::spawn_application(*open, context);
}

Result<void> open_project_terminal(const std::string& folder, const Host& host) {
  constexpr std::string_view context = "Could not open Terminal";
  const auto terminals = launcher::detect_terminals(host.desktop());
  if (terminals.empty()) return fail(std::string(context) + ": no terminal emulator was found on PATH");
  // The first detected terminal is used; front() on an empty list would be undefined, hence the
  // check before it.
  return launcher::spawn_application(launcher::terminal_in_folder(terminals.front(), folder), context);
}

// POSIX file names may hold any bytes, so a path that is not UTF-8 is refused instead of being
// altered into text that names another file.
Result<std::string> project_path_text(const std::filesystem::path& path) {
  if (!text::is_valid_utf8(path.native())) return fail("The project path is not valid UTF-8");
  return path.native();
}

// ---- the project TODO file ---------------------------------------------------------------------
namespace {

constexpr std::string_view kSystemTextEditorLabel = "Text Editor";
constexpr std::string_view kTodoContent = "# TODO\n\n";

std::string system_text(int code) { return platform::fs::Error{{}, code}.reason(); }

/// A file or folder by device and inode, with the handle it was read from.
struct PathIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  // Keeps the inode in use: while the handle is open, the system cannot give its number to a new
  // file, so equal device and inode numbers mean the same object. create_todo also creates its
  // file relative to this handle.
  platform::fs::Fd handle;

  // Opening never blocks: a FIFO put in place of the file fails the later checks instead.
  static Result<PathIdentity> of(const std::string& path, int extra_flags, std::string_view failure) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | extra_flags);
    if (fd < 0) return fail(std::string(failure) + " " + path + ": " + system_text(errno));
    // Takes ownership before fstat, so a failure there still closes the descriptor. The numbers
    // are read from the open descriptor, not the path, so they belong to the very object the
    // handle holds.
    platform::fs::Fd handle(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(std::string(failure) + " " + path + ": " + system_text(errno));
    return PathIdentity{st.st_dev, st.st_ino, std::move(handle)};
  }

  // Opens the path afresh and compares: if inode 41 is held and the path now leads to inode 57, it
  // fails. This open follows symbolic links, so a link to the held object would match; callers
  // therefore run an lstat check on the path first.
  [[nodiscard]] Result<void> ensure_matches(const std::string& path) const {
    auto now = of(path, 0, "Could not revalidate");
    if (!now) return fail(now.error());
    if (now->device != device || now->inode != inode) {
      return fail(path + " changed while Quillbox was preparing TODO.md");
    }
    return {};
  }

  // Defined further down because it needs regular_file_at.
  [[nodiscard]] Result<void> ensure_regular_file(const std::string& path) const;
};

// Uses lstat so that a symbolic link is reported as a link and not as its target; the type checks
// built on this depend on it.
Result<struct stat> inspect(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail("Could not inspect " + path + ": " + system_text(errno));
  return st;
}

Result<void> regular_file_at(const std::string& path) {
  const struct stat st = QB_TRY(inspect(path));
  // The regular-file test below would refuse a link as well; testing for it first gives the user
  // the precise reason.
  if (S_ISLNK(st.st_mode)) return fail(path + " is a symbolic link; Quillbox will not open it");
  if (!S_ISREG(st.st_mode)) return fail(path + " exists but is not a regular file");
  return {};
}

Result<void> PathIdentity::ensure_regular_file(const std::string& path) const {
  if (auto regular = regular_file_at(path); !regular) return regular;
  return ensure_matches(path);
}

// A project folder that is itself a symbolic link is refused, even if it leads to a directory.
Result<void> validate_project_directory(const std::string& path) {
  const struct stat st = QB_TRY(inspect(path));
  if (!S_ISDIR(st.st_mode)) return fail("The local project folder changed or is unavailable");
  return {};
}

// An empty probe must not be called, as std::function would throw, so it counts as 0, meaning no
// error. create_todo treats a non-zero answer as an errno value at the Write and Sync steps; the
// other steps ignore the answer.
int probe_at(const TodoProbe& probe, TodoStep step) { return probe ? probe(step) : 0; }

/// Creates TODO.md inside the held folder; answers whether this call created it.
Result<bool> create_todo(const PathIdentity& folder, const std::string& todo_path, const TodoProbe& probe) {
  // Working relative to the held descriptor puts the file in the folder that was identified, even
  // if its path has since been given to another one. O_EXCL makes "absent, so create" a single
  // step: any existing entry, a dangling link included, gives EEXIST.
  const int fd = ::openat(folder.handle.get(), "TODO.md", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return false;  // someone else made it meanwhile: use it as found
    return fail("Could not create " + todo_path + ": " + system_text(errno));
  }
  platform::fs::Fd file(fd);
  // `error` holds the first failure, and each later step runs only while it is 0. A probe
  // answering ENOSPC here skips both the write and the sync and goes straight to the removal
  // below.
  int error = probe_at(probe, TodoStep::Write);
  if (error == 0) {
    if (auto written = platform::fs::write_all(fd, kTodoContent); !written) error = written.error().code;
  }
  if (error == 0) error = probe_at(probe, TodoStep::Sync);
  if (error == 0) {
    if (auto synced = platform::fs::full_sync(fd); !synced) error = synced.error().code;
  }
  if (error != 0) {
    ::unlinkat(folder.handle.get(), "TODO.md", 0);
    return fail("Could not create " + todo_path + ": " + system_text(error));
  }
  return true;
}

}  // namespace

std::vector<models::EditorOption> available_todo_editors(const Host& host) {
  std::vector<models::EditorOption> editors;
  const auto candidates = editor_candidates();
  for (const char* id : {"vscode", "zed"}) {
    const EditorCandidate* candidate = find_candidate(candidates, id);
    if (candidate && editor_program(*candidate, host)) editors.push_back({candidate->id, candidate->label});
  }
  // `system` is not an id of the candidate table; open_project_todo tests for it and takes the
  // desktop opener instead of open_project_editor.
  if (launcher::opener(host.desktop(), "")) editors.push_back({"system", std::string(kSystemTextEditorLabel)});
  return editors;
}

Result<void> open_system_todo_editor(const std::string& path, const Host& host) {
  auto open = launcher::opener(host.desktop(), path);
  if (!open) return fail("No supported platform text editor is available");
  return launcher::spawn_application(*open, "Could not open " + std::string(kSystemTextEditorLabel));
}

Result<models::TodoOpenResult> open_project_todo(const std::string& folder, std::string_view editor_id,
                                                 const Host& host, const TodoProbe& probe) {
  std::optional<models::EditorOption> editor;
  for (auto& option : available_todo_editors(host)) {
    if (option.id == editor_id) editor = std::move(option);
  }
  if (!editor) return fail("Choose an available TODO editor");

  QB_CHECK(validate_project_directory(folder));
  const PathIdentity folder_identity = QB_TRY(PathIdentity::of(folder, O_DIRECTORY, "Could not identify"));
  const auto folder_test = [&]() -> Result<void> {
    if (auto directory = validate_project_directory(folder); !directory) return directory;
    return folder_identity.ensure_matches(folder);
  };
  // The first check looked at the path before it was opened, and O_DIRECTORY alone still follows
  // links. Testing again now catches a folder replaced between the two.
  QB_CHECK(folder_test());

  const std::string todo_path = (std::filesystem::path(folder) / "TODO.md").string();
  bool created = false;
  struct stat st {};
  // With lstat, a dangling link counts as present, so it is refused by regular_file_at below
  // instead of being treated as a missing file.
  if (::lstat(todo_path.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail("Could not inspect " + todo_path + ": " + system_text(errno));
    probe_at(probe, TodoStep::BeforeCreate);
    QB_CHECK(folder_test());
    // Stays false when another process created the file between the lstat and this call.
    created = QB_TRY(create_todo(folder_identity, todo_path, probe));
  }
  probe_at(probe, TodoStep::AfterCreate);
  QB_CHECK(folder_test());
  QB_CHECK(regular_file_at(todo_path));
  // O_NOFOLLOW makes the open fail if a link has taken the file's place since the check above. The
  // comparisons that follow catch a different regular file put there in the meantime.
  const PathIdentity file_identity = QB_TRY(PathIdentity::of(todo_path, O_NOFOLLOW, "Could not identify"));
  const auto both_tests = [&]() -> Result<void> {
    if (auto folder_ok = folder_test(); !folder_ok) return folder_ok;
    return file_identity.ensure_regular_file(todo_path);
  };
  QB_CHECK(file_identity.ensure_regular_file(todo_path));
  QB_CHECK(both_tests());
  probe_at(probe, TodoStep::BeforeEditor);
  // The editor receives a path, not the held handle, so folder and file are both compared once
  // more directly before the launch.
  QB_CHECK(both_tests());

  if (editor->id == "system") {
    QB_CHECK(open_system_todo_editor(todo_path, host));
  } else {
    QB_CHECK(open_project_editor(todo_path, editor->id, host));
  }
  return models::TodoOpenResult{created, editor->label};
}

// ---- the local README --------------------------------------------------------------------------

std::string readme_too_large(std::string_view source) {
  return "The " + std::string(source) + " README exceeds the 2 MiB display limit";
}

namespace {

// Reads at most one byte past the limit from a regular file, never blocking on anything else.
Result<std::string> read_readme(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail("Could not inspect " + path + ": " + system_text(errno));
  platform::fs::Fd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("Could not inspect " + path + ": " + system_text(errno));
  // A directory can also be opened read-only, so the open alone does not prove that this is a
  // file.
  if (!S_ISREG(st.st_mode)) return fail("Could not read " + path + ": not a regular file");
  const std::string too_large = readme_too_large("local");
  // Refuses an oversized file before reading it. Exactly kReadmeLimit bytes pass, one more does
  // not; the size is tested again after the read.
  if (static_cast<std::uint64_t>(st.st_size) > kReadmeLimit) return fail(too_large);
  auto bytes = platform::fs::read_up_to(fd, kReadmeLimit);
  if (!bytes) return fail("Could not read " + path + ": " + bytes.error().reason());
  if (bytes->size() > kReadmeLimit) return fail(too_large);  // it grew after the check
  if (!text::is_valid_utf8(*bytes)) return fail("Could not read " + path + ": stream did not contain valid UTF-8");
  return std::move(*bytes);
}

// Link targets that run code or embed content in the page.
bool is_script_target(std::string_view target) {
  std::string scheme;
  for (char c : target) {
    // std::tolower is undefined for negative values, which a plain char may have for non-ASCII
    // bytes.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20) continue;  // browsers skip control characters and spaces inside schemes
    if (c == ':') break;
    // One of these before any colon means a relative address without a scheme, so `docs/data:1` is
    // left alone.
    if (c == '/' || c == '?' || c == '#') return false;
    scheme += static_cast<char>(std::tolower(byte));
  }
  return scheme == "javascript" || scheme == "vbscript" || scheme == "data";
}

// Decides which nodes add a nesting level in render_readme_html, which counts up on enter and down
// on exit. A leaf type such as CMARK_NODE_CODE must not be listed: cmark sends leaves only an
// enter event, so the depth would never come down again.
bool is_container(cmark_node_type type) {
  switch (type) {
    case CMARK_NODE_DOCUMENT:
    case CMARK_NODE_BLOCK_QUOTE:
    case CMARK_NODE_LIST:
    case CMARK_NODE_ITEM:
    case CMARK_NODE_PARAGRAPH:
    case CMARK_NODE_HEADING:
    case CMARK_NODE_CUSTOM_BLOCK:
    case CMARK_NODE_FOOTNOTE_DEFINITION:
    case CMARK_NODE_EMPH:
    case CMARK_NODE_STRONG:
    case CMARK_NODE_LINK:
    case CMARK_NODE_IMAGE:
    case CMARK_NODE_CUSTOM_INLINE:
      return true;
    default:
      return false;
  }
}

// The text a node's subtree shows, blocks on lines of their own; raw HTML contributes nothing.
std::string plain_text(cmark_node* root) {
  std::string text;
  cmark_iter* iter = cmark_iter_new(root);
  for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter);
    const cmark_node_type type = cmark_node_get_type(node);
    if (event == CMARK_EVENT_EXIT) {
      // Nested blocks often close together; adding the line feed only when none is there makes a
      // paragraph `a` inside a quote give `a` and one line feed, not two.
      if ((type & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_BLOCK && !text.empty() && text.back() != '\n') text += '\n';
      continue;
    }
    if (type == CMARK_NODE_HTML_BLOCK || type == CMARK_NODE_HTML_INLINE) continue;
    if (type == CMARK_NODE_SOFTBREAK) {
      text += ' ';
    } else if (type == CMARK_NODE_LINEBREAK) {
      text += '\n';
    } else if (const char* literal = cmark_node_get_literal(node)) {
      text += literal;
      // A leaf block such as a code block gets no exit event, so its line end is added here.
      if ((type & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_BLOCK) text += '\n';
    }
  }
  cmark_iter_free(iter);
  return text;
}

// Replaces what `node` holds with its text: a paragraph in a block, a text node in an inline.
void flatten(cmark_node* node) {
  cmark_node* holder = cmark_node_new(CMARK_NODE_TEXT);
  // The text has to be gathered before the loop below frees the children it comes from. cmark
  // copies the literal, so the temporary string may go.
  cmark_node_set_literal(holder, plain_text(node).c_str());
  // cmark_node_free releases the child's whole subtree, so no pointer into it may be used
  // afterwards.
  while (cmark_node* child = cmark_node_first_child(node)) {
    cmark_node_unlink(child);
    cmark_node_free(child);
  }
  // cmark refuses a text node directly inside blocks such as quotes and list items, so an item
  // becomes item, paragraph, text. Paragraphs and headings hold inline nodes and take the text as
  // it is.
  if ((cmark_node_get_type(node) & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_BLOCK &&
      cmark_node_get_type(node) != CMARK_NODE_PARAGRAPH && cmark_node_get_type(node) != CMARK_NODE_HEADING) {
    cmark_node* paragraph = cmark_node_new(CMARK_NODE_PARAGRAPH);
    cmark_node_append_child(paragraph, holder);
    holder = paragraph;
  }
  cmark_node_append_child(node, holder);
}

struct ParserDeleter {
  void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
// Freeing the root frees the whole tree, so only the document is owned this way; node pointers
// elsewhere are borrowed.
struct NodeDeleter {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct IterDeleter {
  void operator()(cmark_iter* iter) const { cmark_iter_free(iter); }
};

}  // namespace

// Works in two passes: the walk blanks script addresses and notes which nodes to flatten or drop,
// and the tree is restructured only after the iterator is gone. Changing the structure during the
// walk could leave the iterator on a freed node.
std::string render_readme_html(std::string_view markdown) {
  // Has to come before the lookups below, which find only registered extensions. An extension that
  // is not found is skipped, and its syntax is then parsed as ordinary Markdown.
  cmark_gfm_core_extensions_ensure_registered();
  const int options = CMARK_OPT_FOOTNOTES;
  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(options));
  for (const char* name : {"table", "strikethrough", "tasklist"}) {
    if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
  }
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  // Declared after the parser and so destroyed before it; the parser must also last until
  // rendering, which uses its list of extensions.
  std::unique_ptr<cmark_node, NodeDeleter> document(cmark_parser_finish(parser.get()));

  std::vector<cmark_node*> raw_html;
  // Containers at the nesting limit keep only their text; their insides are never visited.
  std::vector<cmark_node*> too_deep;
  {
    std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(document.get()));
    int depth = 0;
    for (cmark_event_type event; (event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
      cmark_node* node = cmark_iter_get_node(iter.get());
      const cmark_node_type type = cmark_node_get_type(node);
      if (event == CMARK_EVENT_EXIT) {
        if (is_container(type)) --depth;
        continue;
      }
      // A link or image flattened at the limit keeps its own address, so it is checked first.
      if (type == CMARK_NODE_LINK || type == CMARK_NODE_IMAGE) {
        const char* target = cmark_node_get_url(node);
        // Only the address is emptied; the link or image and its text stay in the document.
        if (target && is_script_target(target)) cmark_node_set_url(node, "");
      }
      // The increment must run for every container, so it comes right after is_container. A list
      // is let through at the limit because it can hold only items, not the paragraph flatten()
      // would give it; its items, one level deeper, are flattened instead. An empty container has
      // nothing to flatten and gets its normal exit event.
      if (is_container(type) && ++depth >= kReadmeNestingLimit && type != CMARK_NODE_LIST &&
          cmark_node_first_child(node) != nullptr) {
        too_deep.push_back(node);
        // Moves the iterator to this node's exit, so the next step goes to whatever follows the
        // node. The loop never sees that exit event, which is why the depth is lowered by hand.
        cmark_iter_reset(iter.get(), node, CMARK_EVENT_EXIT);
        --depth;
        continue;
      }
      if (type == CMARK_NODE_HTML_BLOCK || type == CMARK_NODE_HTML_INLINE) raw_html.push_back(node);
    }
  }
  // The walk skipped the insides of these nodes, so raw_html holds nothing from the subtrees freed
  // here, and the loop below meets no freed node.
  for (cmark_node* node : too_deep) flatten(node);
  for (cmark_node* node : raw_html) {
    cmark_node_unlink(node);
    cmark_node_free(node);
  }
  char* html = cmark_render_html(document.get(), options, cmark_parser_get_syntax_extensions(parser.get()));
  // The renderer returns a malloc'ed buffer that the caller owns; it is copied and then freed. A
  // null result becomes an empty text.
  std::string result(html ? html : "");
  std::free(html);
  return result;
}

Result<std::optional<std::string>> read_local_readme_html(const std::filesystem::path& root, std::string_view folder) {
  const std::filesystem::path project = QB_TRY(scanner::resolve_folder(root, folder));
  const auto readme = scanner::find_readme(project);
  // A project without a README is a success with an empty optional, distinct both from a failure
  // and from a README that renders to nothing.
  if (!readme) return std::optional<std::string>{};
  const std::string markdown = QB_TRY(read_readme(readme->string()));
  return std::optional<std::string>(render_readme_html(markdown));
}

// ---- repository checkout -----------------------------------------------------------------------
namespace {

// Removes the temporary checkout folder with whatever is left in it; a failure is ignored.
struct RemoveOnExit {
  // The error_code overload keeps the destructor from throwing on a removal failure. After a
  // successful checkout the repository has already been renamed away, so only the temporary folder
  // and its hooks folder remain to be removed.
  std::filesystem::path path;
  ~RemoveOnExit() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Clone output is small (progress is off without a terminal); the cap only bounds a runaway.
constexpr std::size_t kCloneOutputCap = 1 << 20;

}  // namespace

std::string clone_address(std::string_view host, const models::RepoRequest& request) {
  return "ssh://git@" + std::string(host) + "/" + request.owner + "/" + request.name + ".git";
}

// Only looks and creates nothing: a request is refused if an entry of that name exists or if a
// folder under another name already has the same repository as its origin. The answer can be
// outdated by the time of the install, so checkout_repo renames exclusively.
Result<std::filesystem::path> checkout_destination(const std::filesystem::path& root,
                                                   const models::RepoRequest& request,
                                                   std::string_view git_program) {
  if (auto valid = validate_repo_coordinate(request.owner, request.name); !valid) return fail(valid.error());
  std::error_code ec;
  std::filesystem::directory_iterator it(root, ec);
  if (ec) return fail("Could not read " + root.string() + ": " + ec.message());
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("Could not inspect the builds directory: " + ec.message());
    const std::string name = text::file_name_text(it->path().filename());
    // Compares the name with every entry, files and links included, and ignores ASCII case: `Demo`
    // blocks `demo` even where the file system would allow both.
    if (text::equal_ignoring_ascii_case(name, request.name)) {
      return fail("A local project named " + request.name + " already exists");
    }
    std::error_code type_error;
    // Does not follow links, so a linked directory is skipped and its origin is not examined.
    const auto status = it->symlink_status(type_error);
    if (type_error) return fail("Could not inspect " + it->path().string() + ": " + type_error.message());
    if (status.type() != std::filesystem::file_type::directory) continue;
    const auto origin = scanner::github_origin(it->path(), git_program);
    // A folder `my-copy` whose origin is `octo/demo` blocks a request for `Octo/Demo`.
    if (origin && text::equal_ignoring_ascii_case(origin->owner, request.owner) &&
        text::equal_ignoring_ascii_case(origin->name, request.name)) {
      return fail(request.owner + "/" + request.name + " is already available locally as " + name);
    }
  }
  // A failed increment() turns the iterator into the end iterator, so the loop stops as if the
  // listing were complete; only `ec` tells the difference.
  if (ec) return fail("Could not inspect the builds directory: " + ec.message());
  return root / request.name;
}

Result<std::string> checkout_repo(const std::filesystem::path& root, const std::filesystem::path& destination,
                                  const models::RepoRequest& request, const CheckoutOptions& options) {
  // The temporary folder is made inside the root, next to the usual destination, so that the final
  // step can be a rename instead of a copy.
  auto temp = platform::fs::create_exclusive_temp_dir(root.string(), CHECKOUT_TEMP_PREFIX);
  if (!temp) return fail("Could not create a temporary checkout directory: " + temp.error().reason());
  // Declared before any later step can fail, so each return below discards the partial clone.
  const RemoveOnExit cleanup{*temp};
  const std::filesystem::path temp_dir(*temp);
  const std::filesystem::path hooks = temp_dir / "hooks";
  // This folder stays empty and is passed as core.hooksPath, so Git finds no hooks to run during
  // the clone, not even ones copied from a template.
  if (::mkdir(hooks.c_str(), 0777) != 0) {
    return fail("Could not isolate Git hooks for checkout: " + platform::fs::Error{"", errno}.reason());
  }
  const std::filesystem::path repository = temp_dir / "repository";

  git::Command clone = git::command(root, options.git_program);
  // Indexing the received pack takes more than an inspection.
  clone.memory_limit = git::kTransferMemoryLimit;
  git::ignore_outside_configuration(clone);
  // BatchMode: never ask for a password or a host key on a terminal nobody sees.
  clone.set_env("GIT_SSH_COMMAND", agent_tools::quote_word(options.ssh_program) + " -o BatchMode=yes");
  // Files kept in Git LFS arrive as their small pointer files; their content is not downloaded.
  clone.set_env("GIT_LFS_SKIP_SMUDGE", "1");
  // Limits Git to the ssh transport for the whole clone, whatever address it is led to.
  clone.set_env("GIT_ALLOW_PROTOCOL", "ssh");
  // `-c` is an option of git itself and must precede `clone`. `--` ends the options, so the
  // address and the path cannot be read as one.
  for (std::string arg : {std::string("-c"), "core.hooksPath=" + hooks.string(), std::string("clone"),
                          std::string("--origin"), std::string("origin"), std::string("--no-recurse-submodules"),
                          std::string("--"), clone_address(options.ssh_host, request), repository.string()}) {
    clone.arg(std::move(arg));
  }
  // A transfer has its own, longer time without progress instead of the step's.
  const platform::process::BoundsScope transfer(platform::process::thread_bounds().stop_only());
  if (auto cloned = git::checked_output_capped_internal(std::move(clone), kCloneOutputCap, options.time_limit,
                                                        "Could not check out the repository");
      !cloned) {
    return fail(cloned.error());
  }

  // A std::string can hold a zero byte, but a C path ends at the first one, so the rename would
  // act on a shortened path.
  if (repository.string().find('\0') != std::string::npos) return fail("The temporary checkout path is invalid");
  if (destination.string().find('\0') != std::string::npos) return fail("The checkout destination path is invalid");
  // Exclusive: whatever appeared at the destination meanwhile stays, and the clone is discarded.
  if (auto moved = platform::fs::rename_exclusive(repository.string(), destination.string()); !moved) {
    return fail("Could not install the checked-out repository at " + destination.string() + ": " +
                moved.error().reason());
  }
  // This is the folder's name under the root only if `destination` came from checkout_destination
  // for the same request.
  return request.name;
}

}  // namespace quillbox::workspace

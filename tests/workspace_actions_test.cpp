#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/launcher.hpp"
#include "platform/process.hpp"
#include "support/fake_programs.hpp"
#include "support/files.hpp"
#include "workspace.hpp"

namespace quillbox::workspace {
namespace {

namespace fs = std::filesystem;
namespace launcher = platform::launcher;
using testing::FakePrograms;
using testing::Recorded;
using Args = std::vector<std::string>;

// Only the program path and argument list are compared and nothing is started, so these
// expectations hold on other platforms too. Paths with spaces stay one unquoted element, because
// no shell splits the list.
TEST(MacOpeners, ArgumentListsOfTheSystemOpener) {
  using launcher::Invocation;
  EXPECT_EQ(launcher::macos::open_target("https://example.com/"),
            (Invocation{"/usr/bin/open", {"https://example.com/"}, {}}));
  EXPECT_EQ(launcher::macos::reveal("/ws/My App"), (Invocation{"/usr/bin/open", {"-R", "/ws/My App"}, {}}));
  EXPECT_EQ(launcher::macos::open_with_application("Terminal", "/ws/a"),
            (Invocation{"/usr/bin/open", {"-a", "Terminal", "/ws/a"}, {}}));
  EXPECT_EQ(launcher::macos::open_with_application("Xcode", "/ws/a"),
            (Invocation{"/usr/bin/open", {"-a", "Xcode", "/ws/a"}, {}}));
  EXPECT_EQ(launcher::macos::open_in_text_editor("/ws/a/TODO.md"),
            (Invocation{"/usr/bin/open", {"-e", "/ws/a/TODO.md"}, {}}));
}

// An empty PATH entry traditionally means the current directory. Here empty and relative entries
// are passed over, so what gets found does not depend on where the process was started.
TEST(FindOnPath, SkipsEmptyAndRelativeEntriesAndNonFiles) {
  testing::ScratchDir dir;
  fs::create_directories(dir / "rel");
  fs::create_directories(dir / "abs");
  // A directory named code sits in an absolute entry, so matching the name alone is not enough:
  // the match has to be a file.
  fs::create_directories(dir / "dironly/code");
  std::ofstream(dir / "rel/code") << "x";
  std::ofstream(dir / "code") << "x";
  const fs::path previous = fs::current_path();
  // The working directory moves here so that the empty entry, "rel" and "." would each lead to a
  // real file if they were resolved. Without this the lookup would miss for the wrong reason.
  fs::current_path(dir.path());
  EXPECT_EQ(launcher::find_on_path("code", ":rel:.:" + (dir / "dironly")), std::nullopt);
  std::ofstream(dir / "abs/code") << "x";
  // The last entry ends in a slash, yet the result is expected with a single slash before the file
  // name.
  EXPECT_EQ(launcher::find_on_path("code", "::rel:" + (dir / "dironly") + ":" + (dir / "abs") + "/"),
            dir / "abs/code");
  // The checks above are EXPECTs, so a mismatch still reaches this line and later tests get their
  // working directory back.
  fs::current_path(previous);
}

/// A workspace root with fake desktop programs on a private PATH.
class ProjectActions : public ::testing::Test {
 protected:
  testing::ScratchDir workspace;
  FakePrograms programs;
  // Declared after programs because its initializer calls programs.path(). The last two members
  // leave the message bus out, so a reveal goes straight to xdg-open; the bus test builds its own
  // Host with true and an address there.
  Host host{programs.path(), std::nullopt, false, std::nullopt};

  // Creates the folder if needed and returns its full path, which is the form the programs are
  // expected to receive.
  std::string project(const std::string& name) {
    const std::string path = workspace / name;
    fs::create_directories(path);
    return path;
  }
  // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value. When
  // nothing ran it yields an empty record, so the caller's comparison fails as well instead of
  // dereferencing nothing.
  Recorded expect_run(const std::string& name) {
    auto recorded = programs.record(name);
    EXPECT_TRUE(recorded) << name << " did not run";
    return recorded.value_or(Recorded{});
  }
};

// Each name holds something that a shell or an option parser would treat specially: blanks,
// quotes, substitutions, a newline or a leading dash. Receiving exactly one argument equal to the
// path shows that no such step took place.
TEST_F(ProjectActions, HostileFolderNamesReachEachProgramAsOneArgument) {
  programs.add("code");
  programs.add("gnome-terminal");
  programs.add("xdg-open");
  const std::vector<std::string> names = {"with space", "quo'te\"s", "$(touch pwned)", "new\nline", "-leading",
                                          "`id`;ls"};
  for (const auto& name : names) {
    const std::string path = project(name);
    // Drops the record of the previous name, so the check below can only be met by a run from this
    // round.
    programs.forget("code");
    ASSERT_TRUE(open_project_editor(path, "vscode", host)) << name;
    EXPECT_EQ(expect_run("code").args, Args{path}) << name;

    programs.forget("gnome-terminal");
    ASSERT_TRUE(open_project_terminal(path, host)) << name;
    const Recorded terminal = expect_run("gnome-terminal");
    // The folder reaches this terminal twice, as the value of its option and as the working
    // directory of the process. The option and its value are separate arguments, so the path needs
    // no escaping.
    EXPECT_EQ(terminal.args, (Args{"--working-directory", path})) << name;
    EXPECT_EQ(terminal.cwd, path) << name;

    programs.forget("xdg-open");
    // Unlike the two calls above, this one takes the workspace root and a folder name and joins
    // them itself.
    ASSERT_TRUE(open_local_folder(workspace.path(), name, host)) << name;
    EXPECT_EQ(expect_run("xdg-open").args, Args{path}) << name;
  }
  // A shell that evaluated $(touch pwned) would leave that file in its working directory. The
  // workspace root and the test's own directory are both looked at.
  EXPECT_FALSE(fs::exists(workspace / "pwned"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

// A terminal that gets no folder argument depends wholly on the working directory it inherits, so
// an empty argument list and the right cwd have to hold together.
TEST_F(ProjectActions, TerminalsWithoutAFolderOptionStartInTheFolder) {
  programs.add("xterm");
  const std::string path = project("app");
  ASSERT_TRUE(open_project_terminal(path, host));
  const Recorded run = expect_run("xterm");
  EXPECT_EQ(run.args, Args{});
  EXPECT_EQ(run.cwd, path);
  // A Host without a PATH finds no terminal, even though the fixture's xterm still exists on disk.
  EXPECT_EQ(open_project_terminal(path, Host{std::nullopt, std::nullopt, false, std::nullopt}).error(),
            "Could not open Terminal: no terminal emulator was found on PATH");
}

TEST_F(ProjectActions, RevealWaitsForTheOpenerAndReportsItsFailure) {
  // The second argument is the exit status of the fake program. It can only turn up in the error
  // below if the caller waits for the opener to end.
  programs.add("xdg-open", 1);
  project("app");
  auto revealed = open_local_folder(workspace.path(), "app", host);
  ASSERT_FALSE(revealed);
  EXPECT_EQ(revealed.error(), "Could not reveal the local project folder: platform opener exited with exit status: 1");
  // Two separate refusals: "../etc" fails as a name, while "missing" is a valid name for which no
  // folder exists.
  EXPECT_EQ(open_local_folder(workspace.path(), "../etc", host).error(), "Invalid folder name");
  EXPECT_EQ(open_local_folder(workspace.path(), "missing", host).error(), "No such local project folder: missing");
}

// The opener gets the normalized address, not the typed text: scheme and host turn lower case, an
// empty path becomes "/" and a blank becomes %20, while query and fragment stay. A user name alone
// or a password alone is enough for refusal. Text without a scheme is reported as invalid rather
// than as a wrong scheme.
TEST_F(ProjectActions, WebLinkRule) {
  programs.add("xdg-open");
  const struct {
    const char* input;
    const char* opened;  // null: refused with `message`
    const char* message;
  } cases[] = {
      {"HTTPS://Example.COM", "https://example.com/", nullptr},
      {"http://example.com/a b?q=1#x", "http://example.com/a%20b?q=1#x", nullptr},
      {"https://user@example.com/", nullptr, "Only credential-free HTTP and HTTPS URLs can be opened"},
      {"https://:secret@example.com/", nullptr, "Only credential-free HTTP and HTTPS URLs can be opened"},
      {"mailto:someone@example.com", nullptr, "Only credential-free HTTP and HTTPS URLs can be opened"},
      {"file:///etc/passwd", nullptr, "Only credential-free HTTP and HTTPS URLs can be opened"},
      {"javascript:alert(1)", nullptr, "Only credential-free HTTP and HTTPS URLs can be opened"},
      {"example.com", nullptr, "The external URL is invalid"},
      {"", nullptr, "The external URL is invalid"},
  };
  for (const auto& c : cases) {
    // Needed for the refused cases, where the opener must not have run; a record left by an
    // accepted address would break that check.
    programs.forget("xdg-open");
    auto opened = open_external_url(c.input, host);
    if (c.opened) {
      ASSERT_TRUE(opened) << c.input << ": " << opened.error();
      EXPECT_EQ(expect_run("xdg-open").args, Args{c.opened}) << c.input;
    } else {
      ASSERT_FALSE(opened) << c.input;
      EXPECT_EQ(opened.error(), c.message) << c.input;
      EXPECT_FALSE(programs.ran("xdg-open")) << c.input;
    }
  }
}

// Three failures are kept apart: an id that is not in the table, a known editor that is not on
// PATH, and one that is found but cannot be started.
TEST_F(ProjectActions, EditorTableLookupAndFailures) {
  EXPECT_TRUE(available_project_editors(host).empty());
  programs.add_file("code", 0644);  // found although it cannot run
  programs.add("zed");
  EXPECT_EQ(available_project_editors(host),
            (std::vector<models::EditorOption>{{"vscode", "Visual Studio Code"}, {"zed", "Zed"}}));
  const std::string path = project("app");
  // Ids are compared with case, so "VSCode" is unknown although "vscode" is listed.
  EXPECT_EQ(open_project_editor(path, "VSCode", host).error(), "Choose a supported editor");
  EXPECT_EQ(open_project_editor(path, "cursor", host).error(), "Cursor is not installed");
  // Xcode goes through the macOS opener, which never runs here.
  EXPECT_EQ(open_project_editor(path, "xcode", host).error(), "Xcode is not installed");
  // The file has mode 0644. The lookup accepts it, so the refusal comes from the attempt to start
  // it and carries the system's own reason.
  EXPECT_EQ(open_project_editor(path, "vscode", host).error(), "Could not open Visual Studio Code: Permission denied");
  ASSERT_TRUE(open_project_editor(path, "zed", host));
  EXPECT_EQ(expect_run("zed").args, Args{path});
}

TEST_F(ProjectActions, TrashOpensTheDesktopTrash) {
  programs.add("xdg-open");
  ASSERT_TRUE(open_system_trash(host));
  EXPECT_EQ(expect_run("xdg-open").args, Args{"trash:///"});
}

TEST(ProjectPathText, RefusesPathsThatAreNotUtf8) {
  // The bytes C3 A9 are one valid two-byte character and come back unchanged. The byte FF can
  // occur nowhere in UTF-8, so the second path is refused rather than altered.
  EXPECT_EQ(project_path_text("/ws/caf\xC3\xA9").value(), "/ws/caf\xC3\xA9");
  EXPECT_EQ(project_path_text("/ws/\xff").error(), "The project path is not valid UTF-8");
}

// ---------------------------------------------------------------------------------------------
// TODO.md

class TodoFile : public ProjectActions {
 protected:
  std::string folder = project("app");
  std::string todo = folder + "/TODO.md";
  // Puts a runnable editor on PATH for each test of this fixture, so "vscode" is available unless
  // a test replaces it.
  void SetUp() override { programs.add("code"); }
};

TEST_F(TodoFile, AMissingFileIsCreatedAndOpened) {
  auto opened = open_project_todo(folder, "vscode", host);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(opened->created);
  EXPECT_EQ(opened->editorLabel, "Visual Studio Code");
  EXPECT_EQ(testing::read_file(todo), "# TODO\n\n");
  EXPECT_EQ(expect_run("code").args, Args{todo});

  // Other content than the template makes a rewrite visible: the second call has to open the file
  // as it is and report created as false.
  testing::write_file(todo, "- keep me\n");
  opened = open_project_todo(folder, "vscode", host);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_FALSE(opened->created);
  EXPECT_EQ(testing::read_file(todo), "- keep me\n");
}

// The entry "system" depends on xdg-open being on PATH, just as the others depend on their own
// programs, so it appears only after that is added.
TEST_F(TodoFile, TodoEditorsAndRefusedIds) {
  EXPECT_EQ(available_todo_editors(host), (std::vector<models::EditorOption>{{"vscode", "Visual Studio Code"}}));
  programs.add("zed");
  programs.add("xdg-open");
  EXPECT_EQ(available_todo_editors(host), (std::vector<models::EditorOption>{
                                              {"vscode", "Visual Studio Code"}, {"zed", "Zed"}, {"system", "Text Editor"}}));
  // Unknown, differently cased, not installed and empty ids share one message here, whereas
  // open_project_editor tells the first and the third apart.
  for (const char* id : {"cursor", "xcode", "VSCode", ""}) {
    EXPECT_EQ(open_project_todo(folder, id, host).error(), "Choose an available TODO editor") << id;
  }
  EXPECT_EQ(open_project_todo(folder, "system", Host{std::nullopt, std::nullopt, false, std::nullopt}).error(),
            "Choose an available TODO editor");
  EXPECT_FALSE(testing::exists(todo));
  auto opened = open_project_todo(folder, "system", host);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->editorLabel, "Text Editor");
  EXPECT_EQ(expect_run("xdg-open").args, Args{todo});
}

TEST_F(TodoFile, WhatIsInTheWayIsNeverOpenedOrReplaced) {
  const struct {
    const char* name;
    // Puts the obstacle at the given path. The lambdas run inside the loop, after the link target
    // has been written.
    std::function<void(const std::string&)> place;
    std::string message;
  } cases[] = {
      {"link to a file", [&](const std::string& p) { fs::create_symlink(workspace / "elsewhere", p); },
       todo + " is a symbolic link; Quillbox will not open it"},
      {"dangling link", [&](const std::string& p) { fs::create_symlink(workspace / "missing", p); },
       todo + " is a symbolic link; Quillbox will not open it"},
      {"directory", [](const std::string& p) { fs::create_directory(p); }, todo + " exists but is not a regular file"},
  };
  testing::write_file(workspace / "elsewhere", "other\n");
  for (const auto& c : cases) {
    // Clears what the previous round placed. It removes a link itself and not its target, and a
    // path that does not exist yet is no error.
    fs::remove_all(todo);
    c.place(todo);
    auto opened = open_project_todo(folder, "vscode", host);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error(), c.message) << c.name;
  }
  // Opening the dangling link with a plain create would have made its target. That neither target
  // changed shows the links were not followed.
  EXPECT_FALSE(fs::exists(workspace / "missing"));
  EXPECT_EQ(testing::read_file(workspace / "elsewhere"), "other\n");
  EXPECT_FALSE(programs.ran("code"));
}

// The callback runs at each step with the step's name. Returning 0 lets the work go on, so the
// interference lies only in what the callback does to the disk.
TEST_F(TodoFile, RacesWithOtherProgramsEndSafely) {
  // A file made by someone else between the first look and the creation is used as found.
  auto opened = open_project_todo(folder, "vscode", host, [&](TodoStep step) {
    // The first look found nothing, then this file appears. Creation has to notice it and keep its
    // text, which is why created is false while the call succeeds.
    if (step == TodoStep::BeforeCreate) testing::write_file(todo, "theirs\n");
    return 0;
  });
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_FALSE(opened->created);
  EXPECT_EQ(testing::read_file(todo), "theirs\n");
  EXPECT_EQ(expect_run("code").args, Args{todo});
  programs.forget("code");

  // The folder replaced by another one of the same name.
  fs::remove(todo);
  opened = open_project_todo(folder, "vscode", host, [&](TodoStep step) {
    if (step == TodoStep::AfterCreate) {
      // Renaming keeps the old folder in existence, so the new one cannot be given the same inode
      // number. Path and name are equal, and only the identity of the folder tells them apart.
      fs::rename(folder, workspace / "moved");
      fs::create_directory(folder);
    }
    return 0;
  });
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), folder + " changed while Quillbox was preparing TODO.md");
  EXPECT_EQ(testing::read_file(workspace / "moved/TODO.md"), "# TODO\n\n");  // created before the swap, kept

  // The file swapped just before the editor starts.
  opened = open_project_todo(folder, "vscode", host, [&](TodoStep step) {
    if (step == TodoStep::BeforeEditor) {
      // The first file is moved and not deleted, for the same reason as the folder above: its
      // inode stays in use, so the replacement is a different file even by number.
      fs::rename(todo, workspace / "first");
      testing::write_file(todo, "swapped\n");
    }
    return 0;
  });
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), todo + " changed while Quillbox was preparing TODO.md");
  EXPECT_EQ(testing::read_file(todo), "swapped\n");

  // A FIFO swapped in cannot block the checks.
  fs::remove(todo);
  opened = open_project_todo(folder, "vscode", host, [&](TodoStep step) {
    if (step == TodoStep::BeforeEditor) {
      // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody
      // does here. A check that opened it in blocking mode would hang the test instead of giving
      // the error below.
      fs::remove(todo);
      ::mkfifo(todo.c_str(), 0600);
    }
    return 0;
  });
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), todo + " exists but is not a regular file");
  // Covers the last three attempts together, because the record was cleared after the first one,
  // which did start the editor.
  EXPECT_FALSE(programs.ran("code"));
}

TEST_F(TodoFile, AFailedWriteOrFlushRemovesTheNewFile) {
  for (TodoStep failing : {TodoStep::Write, TodoStep::Sync}) {
    auto opened = open_project_todo(folder, "vscode", host, [&](TodoStep step) { return step == failing ? EIO : 0; });
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "Could not create " + todo + ": Input/output error");
    EXPECT_FALSE(testing::exists(todo));
  }
}

TEST_F(TodoFile, AnEditorThatFailsToStartLeavesTheCreatedFile) {
  // Takes the place of the runnable program from SetUp. The editor is still found, so the file
  // gets created before the start fails; being complete by then, it is kept.
  programs.add_file("code", 0644);
  auto opened = open_project_todo(folder, "vscode", host);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Could not open Visual Studio Code: Permission denied");
  EXPECT_EQ(testing::read_file(todo), "# TODO\n\n");
}

// ---------------------------------------------------------------------------------------------
// README

TEST(RenderReadme, ExtensionsRenderAndRawHtmlAndScriptLinksDoNot) {
  // Raw HTML goes in two ways: the div block vanishes together with its image, while inline tags
  // vanish and the words between them stay. Links with a script or data address keep their text
  // and lose the address, whereas web and relative addresses pass through.
  const struct {
    const char* markdown;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"| a | b |\n|---|---|\n| 1 | 2 |\n", {"<table>", "<td>2</td>"}, {}},
      {"- [x] done\n- [ ] open\n", {"type=\"checkbox\"", "checked", "done"}, {}},
      {"~~gone~~\n", {"<del>gone</del>"}, {}},
      {"Text[^1]\n\n[^1]: The note.\n", {"footnote", "The note."}, {}},
      {"<div align=\"center\"><img src=\"logo.png\"></div>\n\nAfter\n", {"<p>After</p>"}, {"<div", "<img", "logo"}},
      {"a <b>bold</b> word <script>x()</script>\n", {"bold", "word"}, {"<b>", "<script"}},
      {"[x](javascript:alert(1)) [y](VBScript:msgbox) [z](data:text/html,hi) ![i](data:image/png;base64,AA)\n",
       {">x</a>", ">y</a>", ">z</a>"},
       {"javascript", "VBScript", "data:"}},
      {"[x]( JaVaScRiPt:alert(1))\n", {">x</a>"}, {"JaVaScRiPt"}},
      {"[ok](https://example.com/a) [rel](docs/b.md)\n", {"href=\"https://example.com/a\"", "href=\"docs/b.md\""}, {}},
  };
  for (const auto& c : cases) {
    const std::string html = render_readme_html(c.markdown);
    for (const auto& piece : c.present) EXPECT_NE(html.find(piece), std::string::npos) << c.markdown << "\n" << html;
    // The search minds case, so the unwanted pieces are spelled just as in the markdown, for
    // example "VBScript".
    for (const auto& piece : c.absent) EXPECT_EQ(html.find(piece), std::string::npos) << c.markdown << "\n" << html;
  }
}

TEST(RenderReadme, NestingStopsAtTheLimitAndKeepsTheText) {
  // How deep the elements of `html` nest (elements without content excepted).
  const auto nesting = [](const std::string& html) {
    int depth = 0, deepest = 0;
    // Counts tags by their opening bracket, which works because a bracket in text is written as an
    // entity. For <p><em>a</em></p> the depth goes 1, 2, 1, 0 and the result is 2.
    for (auto at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
      const auto end = html.find('>', at);
      if (html[at + 1] == '/') --depth;
      else if (html[end - 1] != '/' && html.compare(at, 4, "<img") != 0 && html.compare(at, 6, "<input") != 0)
        deepest = std::max(deepest, ++depth);
    }
    return deepest;
  };
  std::string lists, emphasis;
  for (int i = 0; i < 5'000; ++i) lists += "- ";
  // Wraps from the inside out: two rounds give "*a *a  b* b*", so each round adds one level of
  // emphasis around the earlier ones.
  for (int i = 0; i < 5'000; ++i) emphasis = "*a " + emphasis + " b*";
  // Quotes, lists and emphasis nest by different rules, so each gets its own input. The depths are
  // far beyond the limit, enough to trouble code that uses stack space for each level.
  const std::string cases[] = {
      std::string(200'000, '>') + " deep *text*\n" + std::string(100, '>') + " more\n",
      lists + "deep text\n",
      "> deep " + emphasis + " text\n",
  };
  for (const auto& markdown : cases) {
    const std::string html = render_readme_html(markdown);
    EXPECT_NE(html.find("deep"), std::string::npos) << html.substr(0, 2000);
    EXPECT_NE(html.find("text"), std::string::npos) << html.substr(0, 2000);
    // Both bounds matter: the upper one shows that nesting stops, the lower one that the levels
    // below the limit are still rendered and not flattened altogether.
    EXPECT_LE(nesting(html), kReadmeNestingLimit + 1) << html.substr(0, 2000);
    EXPECT_GE(nesting(html), kReadmeNestingLimit - 1) << html.substr(0, 2000);
  }
  // Within the limit nothing changes.
  EXPECT_EQ(render_readme_html("> > *a*\n"), "<blockquote>\n<blockquote>\n<p><em>a</em></p>\n</blockquote>\n</blockquote>\n");
}

TEST(RenderReadme, AddressesAreCheckedAtEveryDepthAroundTheLimit) {
  // 29 block quotes put an image or a link right at the limit, where it is flattened.
  for (int levels : {28, 29, 30}) {
    std::string quotes;
    // The levels lie just below, at and just above the point where inline nodes are flattened. The
    // address check has to hold on both the normal and the flattened path.
    for (int i = 0; i < levels; ++i) quotes += "> ";
    for (const std::string inline_node : {"![i](data:image/png,AA)", "[l](javascript:alert(1))"}) {
      const std::string html = render_readme_html(quotes + inline_node + " [ok](https://example.com/x)\n");
      EXPECT_EQ(html.find("data:"), std::string::npos) << levels << "\n" << html;
      EXPECT_EQ(html.find("javascript"), std::string::npos) << levels << "\n" << html;
      // At 28 and 29 quotes the good link keeps its address. At 30 only its text is asked for, so
      // the limit may cost the link but not the words.
      EXPECT_NE(html.find(levels < 30 ? "https://example.com/x" : "ok"), std::string::npos) << levels << "\n" << html;
    }
  }
}

TEST(ReadLocalReadme, FindsReadsAndLimits) {
  testing::ScratchDir root;
  const std::string folder = root / "app";
  fs::create_directories(folder);
  // A folder without a README is a success with an empty value. The last check of this test shows
  // that a missing folder is an error instead.
  EXPECT_EQ(read_local_readme_html(root.path(), "app").value(), std::nullopt);

  testing::write_file(folder + "/elsewhere.md", "# Linked\n");
  // The link points to a real file in the same folder and is still treated as no README at all.
  fs::create_symlink(folder + "/elsewhere.md", folder + "/README.md");
  EXPECT_EQ(read_local_readme_html(root.path(), "app").value(), std::nullopt);

  fs::remove(folder + "/README.md");
  // The upper-case .TXT extension is accepted, and the content is rendered as markdown all the
  // same.
  testing::write_file(folder + "/README.TXT", "*plain*\n");
  EXPECT_EQ(read_local_readme_html(root.path(), "app").value(), "<p><em>plain</em></p>\n");

  // The heading line is 6 bytes long, so the text is exactly kReadmeLimit bytes, the largest size
  // accepted. One more letter further down crosses the limit.
  const std::string exact = "# Big\n" + std::string(kReadmeLimit - 6, 'a');
  testing::write_file(folder + "/README.TXT", exact);
  auto big = read_local_readme_html(root.path(), "app");
  ASSERT_TRUE(big) << big.error();
  EXPECT_NE(big->value().find("<h1>Big</h1>"), std::string::npos);
  testing::write_file(folder + "/README.TXT", exact + "a");
  EXPECT_EQ(read_local_readme_html(root.path(), "app").error(), "The local README exceeds the 2 MiB display limit");

  testing::write_file(folder + "/README.TXT", "bad \xff byte");
  EXPECT_EQ(read_local_readme_html(root.path(), "app").error(),
            "Could not read " + folder + "/README.TXT: stream did not contain valid UTF-8");
  EXPECT_EQ(read_local_readme_html(root.path(), "nope").error(), "No such local project folder: nope");
}

// ---------------------------------------------------------------------------------------------
// Reveal through a file manager on a private bus

/// A private message bus that activates nothing, with a file manager that records what it is
/// asked to show.
class FileManagerBus {
 public:
  FileManagerBus() {
    // No service directory is configured, so the daemon has nothing it could start on request. The
    // listen entry names only a directory, and the daemon picks the socket name in it, which is
    // why the address has to be read back.
    testing::write_file(dir_ / "bus.conf",
                        "<busconfig><type>session</type><listen>unix:dir=" + dir_.path() +
                            "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                            "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
    platform::process::Command daemon("/usr/bin/dbus-daemon");
    // With --nofork the spawned process stays the daemon itself, and --print-address=1 sends the
    // address to standard output, the pipe set up below.
    daemon.args = {"--config-file=" + (dir_ / "bus.conf"), "--nofork", "--nopidfile", "--print-address=1"};
    daemon.out = platform::process::Stdio::Pipe;
    auto child = platform::process::spawn(daemon);
    if (!child) return;
    daemon_ = std::move(*child);
    // Reads one byte at a time up to the line end, which also waits until the daemon is listening.
    // If the daemon ends early the loop stops at end of file; address_ is then empty, as it is
    // when spawning fails, and the test asserts on that.
    char c;
    while (::read(daemon_.stdout_pipe.get(), &c, 1) == 1 && c != '\n') address_ += c;
  }
  ~FileManagerBus() {
    // loop_ is set only by serve(), which also starts the thread. The thread has to be joined
    // before the loop and the members go, since method_call writes to this object and destroying a
    // joinable thread ends the program.
    if (loop_) {
      g_main_loop_quit(loop_);
      server_.join();
      g_main_loop_unref(loop_);
    }
    if (connection_) g_object_unref(connection_);
  }
  const std::string& address() const { return address_; }

  /// Starts serving org.freedesktop.FileManager1; false when that failed.
  bool serve() {
    GMainContext* context = g_main_context_new();
    loop_ = g_main_loop_new(context, FALSE);
    // GLib delivers the calls for an object on the context that was the thread's default when the
    // object was registered. Pushing it here routes them to the loop that the server thread runs
    // later.
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    bool ok = connection_ != nullptr;
    if (ok) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
          "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
          nullptr);
      static const GDBusInterfaceVTable vtable = {&FileManagerBus::method_call, nullptr, nullptr, {}};
      ok = g_dbus_connection_register_object(connection_, "/org/freedesktop/FileManager1", node->interfaces[0],
                                             &vtable, this, nullptr, nullptr) != 0;
      g_dbus_node_info_unref(node);
      // The name is requested only after the object is registered, so a client that sees the name
      // always finds something to answer it. The call is synchronous and needs no running loop.
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
          nullptr);
      ok = ok && reply != nullptr;
      if (reply) g_variant_unref(reply);
    }
    g_clear_error(&error);
    // A context belongs to one thread at a time, so this thread has to give it up before the
    // server thread takes it.
    g_main_context_pop_thread_default(context);
    // Started even when ok is false, so the destructor can join whenever loop_ is set. The loop
    // holds its own reference to the context, so the thread can drop the one made above.
    server_ = std::thread([this, context] {
      g_main_context_push_thread_default(context);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    });
    return ok;
  }
  std::vector<std::string> shown() {
    // Guards against method_call, which appends from the server thread; the caller gets a copy.
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* bus = static_cast<FileManagerBus*>(self);
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    // The iterator is newly allocated and freed below, while strings fetched with "&s" point into
    // the parameters. They have to be copied before the call ends, which emplace_back does.
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    {
      std::lock_guard lock(bus->mutex_);
      while (g_variant_iter_next(uris, "&s", &uri)) bus->shown_.emplace_back(uri);
    }
    g_variant_iter_free(uris);
    // Sent after the addresses are stored, so a client that waits for the reply can rely on
    // shown() holding them. The null value makes an empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Declared first and therefore destroyed last: the daemon's configuration and socket lie in this
  // directory.
  testing::ScratchDir dir_;
  platform::process::Child daemon_;
  std::string address_;
  GDBusConnection* connection_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread server_;
  std::mutex mutex_;
  std::vector<std::string> shown_;
};

TEST_F(ProjectActions, RevealAsksTheFileManagerAndFallsBackToOpeningTheFolder) {
  programs.add("xdg-open");
  const std::string path = project("My App");
  FileManagerBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  // Same programs as the fixture's host, but with the bus switched on and its address given.
  Host with_bus{programs.path(), std::nullopt, true, bus.address()};

  // Nobody owns the file manager's name yet: the folder itself is opened.
  ASSERT_TRUE(open_local_folder(workspace.path(), "My App", with_bus));
  EXPECT_EQ(expect_run("xdg-open").args, Args{path});

  // Forgets the fallback run, so that the last check proves the file manager alone handled the
  // second reveal.
  programs.forget("xdg-open");
  ASSERT_TRUE(bus.serve());
  ASSERT_TRUE(open_local_folder(workspace.path(), "My App", with_bus));
  // The file manager is sent an address and not a path: the blank in "My App" becomes %20. The
  // string belongs to the caller and is released with g_free.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  EXPECT_EQ(bus.shown(), Args{uri});
  g_free(uri);
  EXPECT_FALSE(programs.ran("xdg-open"));
}

}  // namespace
}  // namespace quillbox::workspace


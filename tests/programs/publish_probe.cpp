// A small program that plays the app for the tests that kill it mid-publish: it runs one step of
// the publish with the app's own code and prints the outcome.
//   publish_probe stage FOLDER                          stages the folder as the publish does
//   publish_probe push FOLDER URL BRANCH COMMIT SSH      pushes the commit as the publish does
#include <cstdio>
#include <string>
#include <vector>

#include "publisher.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  quillbox::Result<void> done;
  if (args.size() == 2 && args[0] == "stage") {
    auto staged = quillbox::publisher::output_with_isolated_hooks(
        args[1], {"-c", "core.autocrlf=false", "add", "-A"}, "Could not stage the initial commit");
    if (!staged) done = quillbox::fail(staged.error());
  } else if (args.size() == 6 && args[0] == "push") {
    quillbox::publisher::PushOptions options;
    options.ssh_program = args[5];
    done = quillbox::publisher::push_exact_commit(args[1], args[2], args[3], args[4], options);
  } else {
    std::fprintf(stderr, "usage: publish_probe stage FOLDER | push FOLDER URL BRANCH COMMIT SSH\n");
    return 2;
  }
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  std::printf("done\n");
  return 0;
}

// Runs a fuzz target's entry point without libFuzzer, over the inputs kept for it: every file in
// the folders and files named on the command line (a folder that does not exist holds none), after
// the empty input libFuzzer always tries first. The normal build links it with each target and CTest
// runs it, so a target that stops building, or whose check fires on a kept input, fails the tests.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

void run(const std::string& bytes) {
  // A buffer of exactly the input's size, as libFuzzer gives, so a sanitizer build sees an over-read.
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), copy.get());
  (void)LLVMFuzzerTestOneInput(copy.get(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const fs::path place(argv[i]);
    std::error_code error;
    if (fs::is_directory(place, error)) {
      for (const auto& entry : fs::recursive_directory_iterator(place)) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
      }
    } else if (fs::is_regular_file(place, error)) {
      inputs.push_back(place);
    }
  }
  // A target without seeds would pass on the empty input alone.
  if (inputs.empty()) {
    std::fprintf(stderr, "replay: no inputs found\n");
    return 1;
  }
  std::sort(inputs.begin(), inputs.end());

  run("");
  for (const auto& input : inputs) {
    std::ifstream file(input, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "replay: could not open %s\n", input.c_str());
      return 1;
    }
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // Named before it runs, so the input behind an abort or a sanitizer report is known.
    std::fprintf(stderr, "replay: %s\n", input.c_str());
    run(bytes);
  }
  std::printf("replayed %zu inputs\n", inputs.size() + 1);
  return 0;
}

// Runs a fuzz harness without libFuzzer: every file named on the command
// line, and every file in a folder named there, is handed to
// LLVMFuzzerTestOneInput once. A folder that does not exist is skipped (a
// target may have no regressions yet); an unreadable file fails the run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    fs::path p(argv[i]);
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      for (const auto& e : fs::directory_iterator(p)) {
        if (e.is_regular_file()) files.push_back(e.path());
      }
    } else if (fs::exists(p, ec)) {
      files.push_back(p);
    }
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", f.c_str());
      return 1;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A copy of exactly the input's size, so reads past its end show.
    std::vector<uint8_t> buf(bytes.begin(), bytes.end());
    static uint8_t none = 0;
    uint8_t* data = buf.empty() ? &none : buf.data();
    std::fprintf(stderr, "replay %s (%zu bytes)\n", f.c_str(), buf.size());
    LLVMFuzzerTestOneInput(data, buf.size());
  }
  std::printf("replayed %zu inputs\n", files.size());
  return files.empty() ? 1 : 0;
}

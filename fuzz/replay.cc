// Stands in for libFuzzer: runs a target on each file of a folder.

#include "fixtures/temp_dir.h"
#include "fuzz_input.h"
#include "kit/bytes.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int count = 0;
  for (const auto& seed : std::filesystem::directory_iterator(argv[1])) {
    const std::string bytes = qmv::test::ReadFile(seed.path());
    LLVMFuzzerTestOneInput(qmv::AsBytes(bytes).data(), bytes.size());
    ++count;
  }
  return count > 0 ? 0 : 1;
}

// A fuzzer's input: its first bytes choose among the ways to read the rest.
#pragma once

#include <cstdint>
#include <span>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace qmv::test {

struct FuzzInput {
  FuzzInput(const uint8_t* data, size_t size) : rest(data, data + size) {}

  // A number below `count`. The digits choose what they say, so that seeds can be written by hand.
  uint32_t Choose(uint32_t count) {
    const uint8_t byte = rest.empty() ? 0 : static_cast<uint8_t>(rest[0] - '0');
    rest.erase(0, 1);
    return byte % count;
  }
  template <typename T, size_t kCount>
  T Choose(const T (&choices)[kCount]) {
    return choices[Choose(kCount)];
  }
  uint32_t ChooseCharset() { return 1 + Choose(3); }

  // The text up to the next form feed.
  std::string TakeSection() {
    const std::string section = rest.substr(0, rest.find('\f'));
    rest.erase(0, section.size() + 1);
    return section;
  }

  std::string rest;
};

}  // namespace qmv::test

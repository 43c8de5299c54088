#include "foundation/settings.h"

#include <gtest/gtest.h>

#include <bit>
#include <thread>

namespace qmv::test {
namespace {

using Words = std::array<uint32_t, sizeof(EngineSettings) / sizeof(uint32_t)>;

// Settings whose every word differs from the defaults and from each other.
EngineSettings Distinct(uint32_t base) {
  Words words;
  for (size_t i = 0; i < words.size(); ++i) words[i] = base + static_cast<uint32_t>(i);
  return std::bit_cast<EngineSettings>(words);
}

class ProcessSettings : public testing::Test {
 protected:
  ~ProcessSettings() override { SetSettings({}); }
};

TEST_F(ProcessSettings, KeepEveryWordThatWasSet) {
  EXPECT_EQ(std::bit_cast<Words>(Settings()), std::bit_cast<Words>(EngineSettings{}));
  SetSettings(Distinct(100));
  EXPECT_EQ(std::bit_cast<Words>(Settings()), std::bit_cast<Words>(Distinct(100)));
}

// Each word is read whole while another thread keeps changing them all.
TEST_F(ProcessSettings, ThreadsReadWholeWordsWhileTheyChange) {
  SetSettings(Distinct(0x10000));
  // The writer stops when the test ends, also when an assertion ends it early.
  const std::jthread writer([](const std::stop_token& stop) {
    for (uint32_t round = 0; !stop.stop_requested(); ++round) SetSettings(Distinct(round % 2 ? 0x10000 : 0x20000));
  });
  for (int i = 0; i < 20000; ++i) {
    const Words words = std::bit_cast<Words>(Settings());
    for (size_t word = 0; word < words.size(); ++word) {
      const uint32_t offset = words[word] - static_cast<uint32_t>(word);
      ASSERT_TRUE(offset == 0x10000 || offset == 0x20000) << word << ' ' << words[word];
    }
  }
}

}  // namespace
}  // namespace qmv::test

#include "foundation/settings.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>

namespace qmv {
namespace {

constexpr uint32_t kMinMegabytes = 64, kMaxMegabytes = 1024;
constexpr uint64_t kMegabyte = 0x100000;
constexpr uint64_t kMemoryShare = 8;  // Queued bytes may take an eighth of the configured memory.

constexpr uint64_t ThresholdFor(uint32_t megabytes) {
  return std::clamp(megabytes, kMinMegabytes, kMaxMegabytes) / kMemoryShare * kMegabyte;
}

// Each setting stands alone, so each is an atomic word of its own.
using SettingWords = std::array<uint32_t, sizeof(EngineSettings) / sizeof(uint32_t)>;
constinit SettingWords settingWords = std::bit_cast<SettingWords>(EngineSettings{});
constinit std::atomic<uint64_t> flushThreshold = ThresholdFor(0);

}  // namespace

EngineSettings Settings() {
  SettingWords words;
  for (size_t i = 0; i < words.size(); ++i) words[i] = std::atomic_ref(settingWords[i]).load(std::memory_order_relaxed);
  return std::bit_cast<EngineSettings>(words);
}

void SetSettings(const EngineSettings& settings) {
  const auto words = std::bit_cast<SettingWords>(settings);
  for (size_t i = 0; i < words.size(); ++i) std::atomic_ref(settingWords[i]).store(words[i]);
}

uint64_t FlushThreshold() { return flushThreshold.load(std::memory_order_relaxed); }

uint64_t SetFlushThreshold(uint32_t configuredMegabytes) { return flushThreshold = ThresholdFor(configuredMegabytes); }

}  // namespace qmv

// Small helpers for the tests of the storage's files.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zunkit/error.h>
#include <zunkit/fault.h>

#include <functional>
#include <string>
#include <vector>

#include "fixtures/other_process.h"
#include "fixtures/temp_dir.h"
#include "foundation/settings.h"
#include "kit/bytes.h"

namespace qmv::test {

using Words = std::vector<uint32_t>;

inline Words WordsOf(std::string_view bytes) {
  Words words;
  for (; bytes.size() >= 4; bytes.remove_prefix(4)) words.push_back(LoadLE<uint32_t>(bytes.data()));
  return words;
}

template <typename T>
void PatchFile(const std::string& path, size_t offset, std::type_identity_t<T> value) {
  std::string bytes = ReadFile(path);
  ASSERT_LE(offset + sizeof value, bytes.size());
  StoreLE<T>(bytes.data() + offset, value);
  WriteFile(path, bytes);
}

inline void CutFile(const std::string& path, size_t size) { std::filesystem::resize_file(path, size); }

// Changes one of the process-wide settings for as long as it lives.
class ScopedSetting {
 public:
  ScopedSetting(uint32_t EngineSettings::*setting, uint32_t value) {
    EngineSettings changed = before_;
    changed.*setting = value;
    SetSettings(changed);
  }
  ~ScopedSetting() { SetSettings(before_); }

 private:
  EngineSettings before_ = Settings();
};

// Takes the last error away, so that the next check cannot pass on it.
inline int32_t TakeError() {
  const int32_t code = Z_GetLastError();
  Z_ClearError();
  return code;
}

inline std::string ErrorPrompt() {
  char prompt[kMaxErrorPrompt];
  Z_GetLastErrorPrompt(prompt, sizeof prompt);
  return prompt;
}

// Runs `change` in a child that is killed at its first write, then, on the file as it was, at its second, and so on
// until it runs whole. After each kill another process runs `check` on what is left.
inline void KillAtEachWrite(const std::string& path, const std::function<bool()>& change,
                            const std::function<void()>& check) {
  const std::string before = ReadFile(path);
  uint64_t nth = 1;
  for (;; ++nth) {
    SCOPED_TRACE("killed at write " + std::to_string(nth));
    WriteFile(path, before);
    const pid_t child = fork();
    if (child == 0) {
      Z_ArmFault(kFaultWrite, nth, kFaultExit);
      _exit(change() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 0) break;
    ASSERT_EQ(WEXITSTATUS(status), kFaultExitStatus);
    EXPECT_TRUE(InAnotherProcess([&] {
      check();
      return true;
    }));
    if (testing::Test::HasFailure()) return;
  }
  EXPECT_GT(nth, 3U);
}

}  // namespace qmv::test

#include <gtest/gtest.h>
#include <zunkit/thread.h>
#include <zunkit/thread_flow.h>

#include <numeric>
#include <thread>

#include "fixtures/texts.h"
#include "kit/owned.h"
#include "kit/token_hold.h"

namespace qmv::test {
namespace {

using Kind = TokenHold::Kind;
constexpr uint32_t kDatabase = 7;

TEST(TokenThreads, ReadersNeverSeeACommitHalfDone) {
  int written = 0, committed[2] = {};  // Plain, so that the thread sanitizer checks the exclusion too.
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 6; ++i) {
      threads.emplace_back([&, isWriter = i < 2] {
        for (int round = 0; round < 500; ++round) {
          const TokenHold hold(isWriter ? Kind::kWriter : Kind::kReader, kDatabase);
          const TokenHold nested(Kind::kReader, kDatabase);
          EXPECT_EQ(committed[0], committed[1]);
          if (!isWriter) continue;
          ++written;
          const TokenHold commit(Kind::kCommit, kDatabase);
          ++committed[0];
          std::this_thread::yield();
          ++committed[1];
        }
      });
    }
  }
  EXPECT_EQ(written, 1000);
}

TEST(TokenThreads, AWriterKeepsOutNeitherReadersNorOtherDatabases) {
  TokenHold writer(Kind::kWriter, kDatabase);
  std::jthread([&] {
    const TokenHold reader(Kind::kReader, kDatabase), other(Kind::kWriter, kDatabase + 1);
    EXPECT_TRUE(reader && other);
    writer.Release();
    EXPECT_TRUE(TokenHold(Kind::kWriter, kDatabase));
  });
}

// Numbers pass through the flow; each stage notes those it worked on and those it was told to release.
struct Pipeline {
  int count;
  int failingStage = -1;
  int failingNumber = -1;
  int polls = 0;
  std::vector<int> worked[kFlowStages], released[kFlowStages];
};

struct Item {
  Pipeline* pipeline;
  int value;
};

int PipelineStage(void* item, void** out, int* number) {
  const int stage = std::abs(*number);
  std::unique_ptr<Item> owned(stage == 0 ? new Item{static_cast<Pipeline*>(item)} : static_cast<Item*>(item));
  Pipeline& pipeline = *owned->pipeline;
  if (stage == 0) owned->value = static_cast<int>(pipeline.worked[0].size());
  (*number < 0 ? pipeline.released : pipeline.worked)[stage].push_back(owned->value);
  if (*number < 0) return kStageConsumed;
  const TokenHold asTheCaller(Kind::kWriter, kDatabase);
  if (stage == pipeline.failingStage && owned->value == pipeline.failingNumber) {
    Fail(kErrFileTooLarge, "worker");
    return kStageFailed;
  }
  if (stage == kFlowStages - 1) return kStageConsumed;
  if (stage == 0 && owned->value == pipeline.count - 1) *number = kFlowLastItem;
  *out = owned.release();
  return kStageHandOn;
}

std::vector<int> Numbers(size_t count) {
  std::vector<int> numbers(count);
  std::iota(numbers.begin(), numbers.end(), 0);
  return numbers;
}

// Each thread's instance is ended once: when it is replaced or freed, or when its thread ends.
TEST(InstanceThreads, EachThreadHasItsOwnAndEndsIt) {
  static std::atomic<int> ended = 0;
  const auto end = [](void* instance) { ended += *static_cast<int*>(instance); };
  static const char key = 0;
  int first = 1, second = 10, other = 100, unended = 1000;
  ASSERT_TRUE(Z_SetTLSInst(&key, &first, end));
  std::thread([&] {
    EXPECT_EQ(Z_GetTLSInstPtr(&key), nullptr);
    EXPECT_TRUE(Z_SetTLSInst(&key, &other, end));
  }).join();
  EXPECT_EQ(ended, 100);
  EXPECT_EQ(Z_GetTLSInstPtr(&key), &first);
  ASSERT_TRUE(Z_SetTLSInst(&key, &second, end));
  EXPECT_EQ(ended, 101);
  EXPECT_EQ(Z_GetTLSInstPtr(&key), &second);
  Z_FreeTLSInst(&key);
  Z_FreeTLSInst(&key);
  EXPECT_EQ(ended, 111);
  EXPECT_EQ(Z_GetTLSInstPtr(&key), nullptr);
  // Without a way to end it, an instance is only forgotten.
  ASSERT_TRUE(Z_SetTLSInst(&key, &unended, nullptr));
  Z_FreeTLSInst(&key);
  EXPECT_EQ(ended, 111);
}

TEST(MutexThreads, AThreadHoldsOneSeveralTimesOver) {
  const std::unique_ptr<S_CritMutex, Closer<Z_CloseCritMutex>> mutex(Z_CreateCritMutex());
  ASSERT_TRUE(mutex);
  int shared = 0;
  const auto add = [&] {
    for (int i = 0; i < 1000; ++i) {
      Z_HoldCritMutex(mutex.get());
      Z_HoldCritMutex(mutex.get());
      ++shared;
      Z_ReleaseCritMutex(mutex.get());
      Z_ReleaseCritMutex(mutex.get());
    }
  };
  std::thread other(add);
  add();
  other.join();
  EXPECT_EQ(shared, 2000);
  Z_CloseCritMutex(nullptr);
}

TEST(ThreadFlow, KeepsOrderAndAccountsForEveryItem) {
  const std::unique_ptr<S_ThreadFlow, Closer<Z_CloseThreadFlow>> flow(Z_CreateThreadFlow(kFlowStages));
  const TokenHold writer(Kind::kWriter, kDatabase);
  for (const int failingStage : {2, -1, 0, 1, 3}) {
    Pipeline pipeline = {.count = 1000, .failingStage = failingStage, .failingNumber = 100};
    int failed = 0;
    Z_ClearError();
    ASSERT_TRUE(Z_StartThreadFlow(flow.get(), PipelineStage, &pipeline,
                                  [](void* context) { ++static_cast<Pipeline*>(context)->polls; }));
    ASSERT_TRUE(Z_PauseThreadFlow(flow.get(), &failed));
    EXPECT_GE(pipeline.polls, 1);
    EXPECT_EQ(failed != 0, failingStage >= 0);
    EXPECT_EQ(LastErrorPrompt(), failed ? "worker" : "");
    EXPECT_EQ(pipeline.worked[3], Numbers(!failed ? 1000 : failingStage == 3 ? 101 : 100));
    EXPECT_EQ(pipeline.worked[0].size() < 1000, failed != 0);
    for (int stage = 1; stage < kFlowStages; ++stage) {
      std::vector<int> arrived = pipeline.worked[stage];
      arrived.insert(arrived.end(), pipeline.released[stage].begin(), pipeline.released[stage].end());
      EXPECT_EQ(arrived, Numbers(pipeline.worked[stage - 1].size() - (stage - 1 == failingStage)));
    }
  }
}

}  // namespace
}  // namespace qmv::test

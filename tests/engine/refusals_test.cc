// A load, an edit or a copy that is refused before its first record says why in its report, as one that stops later
// does: the host's first attempts end here more often than anywhere else.

#include <qmvkernel/editing.h>

#include "fixtures/engine.h"
#include "fixtures/other_process.h"
#include "foundation/errors.h"

namespace qmv::test {
namespace {

enum class Operation { kLoad, kUpdate, kModify, kCopy };
constexpr Operation kOperations[] = {Operation::kLoad, Operation::kUpdate, Operation::kModify, Operation::kCopy};

const char* NameOf(Operation operation) {
  constexpr const char* kNames[] = {"load", "update", "modify", "copy"};
  return kNames[static_cast<int>(operation)];
}

// Databases 1 and 2, the target of copies; 1 may hold a record. A request that is `bad` fails its argument check.
struct Refusals : Engine {
  using Engine::Engine;

  void CreateDatabases(bool withRecord) {
    for (const uint32_t dbId : {1u, 2u}) {
      Define(dbId).AddColumn("body", "PHRASE");
      ASSERT_TRUE(Create(dbId));
    }
    if (withRecord) {
      ASSERT_EQ(Load("<REC>\n<body>=river\n"), 1);
    }
  }

  int32_t Attempt(Operation operation, uint32_t dbId, bool bad = false) {
    const std::string input = dir.Write("edit", "<REC>\nID=1\n<body>=lake\n");
    const char* dataPath = bad ? nullptr : input.c_str();
    uint32_t ids[] = {1};
    switch (operation) {
      case Operation::kLoad: {
        ZKS_LoadDBRec request = {.databaseID = dbId, .dataPath = dataPath};
        return ZKF_LoadDBRecords(&request, &report, 1, 0);
      }
      case Operation::kUpdate: {
        ZKS_UpdateDBRec request = {.databaseID = bad ? 0 : dbId, .idCount = 1, .ids = ids};
        return ZKF_UpdateDBRecords(&request, &report, 1, 0);
      }
      case Operation::kModify: {
        ZKS_ModifyDBRec request = {.databaseID = dbId, .dataPath = dataPath};
        return ZKF_ModifyDBRecords(&request, &report, 1, 0);
      }
      case Operation::kCopy: {
        ZKS_CopytoDBRec request = {.targetID = dbId == 1 ? 2 : dbId, .sourceID = bad ? 0 : 1u};
        return ZKF_CopytoDBRecords(&request, &report, 1, 0);
      }
    }
    return 0;
  }

  // The result is -1, and the report holds the thread's error: `code`, with a prompt that begins with `prompt`.
  void ExpectReported(int32_t result, int32_t code, std::string_view prompt, Operation operation) {
    SCOPED_TRACE(NameOf(operation));
    EXPECT_EQ(result, -1);
    EXPECT_EQ(Z_GetLastError(), code);
    EXPECT_EQ(report.errorCode, static_cast<uint32_t>(code));
    EXPECT_EQ(std::string(report.errorPrompt), LastErrorPrompt());
    EXPECT_TRUE(std::string_view(report.errorPrompt).starts_with(prompt)) << report.errorPrompt;
  }
};

struct RefusedRun : Refusals, testing::Test {};

TEST_F(RefusedRun, ReportsWhyItWasRefused) {
  CreateDatabases(true);
  Define(3).AddColumn("body", "PHRASE");  // Known to the host, but never created.
  const std::string neverCreated = dir.path() + "/ZUN_3";
  for (const Operation operation : kOperations) {
    const uint32_t badMark = std::array{3101, 3104, 3105, 3107}[static_cast<int>(operation)];
    const struct {
      uint32_t dbId;
      bool bad;
      int32_t code;
      std::string prompt;
    } refusals[] = {
        {1, true, kErrMaintCheck, std::to_string(badMark)},
        {9, false, kErrNoSuchDatabase, "database 9"},
        {3, false, kErrNoSuchFile, neverCreated},
    };
    for (const auto& [dbId, bad, code, prompt] : refusals)
      ExpectReported(Attempt(operation, dbId, bad), code, prompt, operation);
  }
}

// The hooks that every one of these needs; installed hooks cannot be removed, so each takes a process of its own.
void RunWithout(host::Hook hook, int32_t code, const char* prompt) {
  ExitWithOutcome([&] {
    Refusals engine({hook});
    engine.CreateDatabases(false);
    for (const Operation operation : kOperations) {
      engine.ExpectReported(engine.Attempt(operation, 1), code, prompt, operation);
    }
    return true;
  });
}

TEST(RefusedRunDeathTest, NamesTheHookThatIsMissing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunWithout(host::Hook::kUser, kErrNoSuchUser, "no user hook (ZKF_SetUserDictHook)"),
              testing::ExitedWithCode(0), "");
  EXPECT_EXIT(RunWithout(host::Hook::kFormat, kErrNoSuchFormat, "no format hook (ZKF_SetFormatDictHook)"),
              testing::ExitedWithCode(0), "");
  EXPECT_EXIT(RunWithout(host::Hook::kConfig, kErrNoConfiguration, "no configuration hook (ZKF_SetConfigInfoHook)"),
              testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qmv::test

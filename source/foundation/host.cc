// The hooks, and the calls that ask the host through them.
//
// The host installs its hooks before anything else and they are only read afterwards, so they need no lock.

#include "foundation/host.h"

#include <zunkit/memory.h>

#include <cstring>
#include <mutex>
#include <string>

#include "foundation/column_type.h"
#include "foundation/date_parser.h"
#include "foundation/errors.h"
#include "kit/failure.h"
#include "kit/owned.h"

using namespace qmv;

namespace {

thread_local uint32_t interruptShields = 0;

// An answer of the database or the view hook that is under way on this thread, for the database or view that it was
// asked about. A hook may ask the engine in turn, so the answers under way are a chain through the stack.
struct Answer {
  uint32_t ownerId;
  const Answer* outer;
};

thread_local const Answer* databaseAnswers = nullptr;
thread_local const Answer* viewAnswers = nullptr;

[[nodiscard]] bool IsAnswering(const Answer* answers, uint32_t ownerId) {
  for (; answers; answers = answers->outer) {
    if (answers->ownerId == ownerId) return true;
  }
  return false;
}

template <typename Ask>
[[nodiscard]] int Answering(const Answer*& answers, uint32_t ownerId, Ask ask) {
  const Answer answer = {ownerId, answers};
  answers = &answer;
  const ScopeExit answered([&] { answers = answer.outer; });
  return ask();
}

// A counted walk over the columns of a database or view loads its counter from the owner's record. Asked for inside
// the hook that is giving that record, it would ask that hook again, and so on without end; it fails instead.
constexpr uint32_t kMarkCountInDatabaseHook = 2080;
constexpr uint32_t kMarkCountInViewHook = 2081;

constexpr uint32_t kFailedIteration = UINT32_MAX;  // the identifier that a failed step leaves
constexpr uint16_t kFormatWanted = UINT16_MAX;
constexpr uint32_t kAnyCharset = UINT32_MAX;
constexpr int16_t kSignNotTuned = -1;
constexpr int32_t kCounterUnset = -1, kCounterSpent = -2;

struct {
  ZKF_ParseDateHook parseDate;
  ZKF_FormatDictHook format;
  ZKF_GroupDictHook group;
  ZKF_UserDictHook user;
  ZKF_DatabaseDictHook database;
  ZKF_ColumnDictHook column;
  ZKF_ColumnAttribHook columnAttrib;
  ZKF_ColumnValueHook columnValue;
  ZKF_ViewDictHook view;
  ZKF_ViewColumnDictHook viewColumn;
  ZKF_ColumnCacheHook columnCache;
  ZKF_AccessTokenHook accessToken;
  ZKF_ConfigInfoHook config;
  ZKF_InterruptHook interrupt;
} hooks;

// The engine's own accessor, as its own hook, would call itself for ever.
template <typename Hook>
int Install(Hook& slot, Hook hook, Hook accessor) {
  if (hook && hook != accessor) slot = hook;
  return 1;
}

[[nodiscard]] bool IsPlainName(const char* name) {
  return !name || !std::strpbrk(name, "*?") || Fail(kErrWildcardInName, name);
}

// What a lookup reports when the host has not installed its hook: the code, and a prompt that names the hook and the
// call that installs it, so that a host can tell what it left out without reading the engine.
struct MissingHook {
  int32_t code;
  const char* prompt;
};

constexpr MissingHook kNoFormatHook = {kErrNoSuchFormat, "no format hook (ZKF_SetFormatDictHook)"};
constexpr MissingHook kNoGroupHook = {kErrNoSuchGroup, "no group hook (ZKF_SetGroupDictHook)"};
constexpr MissingHook kNoUserHook = {kErrNoSuchUser, "no user hook (ZKF_SetUserDictHook)"};
constexpr MissingHook kNoDatabaseHook = {kErrNoSuchDatabase, "no database hook (ZKF_SetDatabaseDictHook)"};
constexpr MissingHook kNoViewHook = {kErrNoSuchView, "no view hook (ZKF_SetViewDictHook)"};
constexpr MissingHook kNoColumnHook = {kErrNoSuchColumn, "no column hook (ZKF_SetColumnDictHook)"};
constexpr MissingHook kNoViewColumnHook = {kErrNoSuchColumn, "no view column hook (ZKF_SetViewColumnDictHook)"};
constexpr MissingHook kNoConfigHook = {kErrNoConfiguration, "no configuration hook (ZKF_SetConfigInfoHook)"};

template <typename Hook>
[[nodiscard]] bool MayAsk(Hook hook, const MissingHook& missing, const char* name = nullptr,
                          const char* secondName = nullptr) {
  return IsPlainName(name) && IsPlainName(secondName) && (hook || Fail(missing.code, missing.prompt));
}

[[nodiscard]] bool AskDatabaseHook(uint32_t dbId, const char* name, const char* owner, ZKS_DatabaseDict* database) {
  return Answering(databaseAnswers, dbId, [&] { return hooks.database(dbId, name, owner, database); });
}

bool FailOnName(int32_t code, const char (&field)[32]) {
  char name[sizeof field + 1];
  SetFieldText(name, FieldText(field));
  return Fail(code, name);
}

// --- The format suit ---

constexpr std::pair<const char*, ZKS_FormatDict ZKS_FormatSuit::*> kSuitFormats[] = {{"TEXT", &ZKS_FormatSuit::text},
                                                                                     {"HTML", &ZKS_FormatSuit::html},
                                                                                     {"XML", &ZKS_FormatSuit::xml},
                                                                                     {"BIT", &ZKS_FormatSuit::bit}};

std::mutex suitMutex;
ZKS_FormatSuit cachedSuit;

ZKS_FormatSuit CachedSuit() {
  std::lock_guard lock(suitMutex);
  return cachedSuit;
}

// The host is asked without the lock, into a record that no other thread can see half filled.
[[nodiscard]] bool FetchSuitFormat(const char* name, ZKS_FormatDict ZKS_FormatSuit::*member) {
  ZKS_FormatDict format = {};
  if (!ZKF_GetFormatDict(0, name, nullptr, &format)) return false;
  std::lock_guard lock(suitMutex);
  cachedSuit.*member = format;
  return true;
}

// --- Columns ---

// An index without a directory of its own lies in the database's data directory, where ZKF_CreateDB put it. Filling
// that in here gives every caller, the host's searches included, one answer to where it is. A column without an index
// gets it too: an alteration that gives it one first clears the place where it would lie, which must not be the
// process's working folder. A lookup that the database hook makes itself leaves the path empty, for asking that hook
// again would go round without end; the lookups made once it has answered fill the path in.
[[nodiscard]] bool LocateIndex(uint32_t dbId, ZKS_ColumnDict& column) {
  if (column.columnId == 0 || !FieldText(column.indexPath).empty() || databaseAnswers) return true;
  ZKS_DatabaseDict database = {};
  if (!ZKF_GetDatabaseDict(dbId, nullptr, nullptr, &database)) return false;
  SetFieldText(column.indexPath, FieldText(database.dataPath));
  return true;
}

[[nodiscard]] bool LookUpColumn(uint32_t dbId, uint32_t columnId, const char* name, int iterate, uint16_t formatCode,
                                ZKS_ColumnDict* column, ZKS_ColumnCache* cache) {
  if (!MayAsk(hooks.column, kNoColumnHook, name)) return false;
  if (column) column->formatCode = formatCode;
  if (!hooks.column(dbId, columnId, name, iterate, column, cache)) return false;
  if (!column) return true;
  if (column->indexAtLoad) {
    const ColumnType type = ColumnTypeOf(*column);
    (IsTextType(type) || type == ColumnType::kBit ? column->indexAtLoad : column->noIndex) = 0;
  }
  if (column->columnId > kMaxColumnId) {
    column->columnId = 0;
    return FailOnName(kErrColumnIDTooHigh, column->columnName);
  }
  return LocateIndex(dbId, *column);
}

[[nodiscard]] bool LookUpViewColumn(uint32_t viewId, uint32_t viewColumnId, const char* name, int iterate,
                                    ZKS_ViewColumnDict* column, ZKS_ColumnCache* cache) {
  if (!MayAsk(hooks.viewColumn, kNoViewColumnHook, name) ||
      !hooks.viewColumn(viewId, viewColumnId, name, iterate, column, cache))
    return false;
  return !column || column->viewColumnId <= kMaxColumnId || FailOnName(kErrViewColumnIDTooHigh, column->viewColumnName);
}

// 0 when the view column stands for no column of this database.
uint32_t BaseColumnIn(const ZKS_ViewColumnDict& viewColumn, uint32_t dbId) {
  for (size_t i = 0; viewColumn.viewColumnId != 0 && i < kMaxViewDatabases && viewColumn.baseDatabases[i] != 0; ++i) {
    if (viewColumn.baseDatabases[i] == dbId) return viewColumn.baseColumns[i];
  }
  return 0;
}

[[nodiscard]] bool ResolveViewColumn(const ZKS_ViewColumnDict& viewColumn, uint32_t dbId, ZKS_ColumnDict& column,
                                     ZKS_ColumnCache* cache) {
  if (const uint32_t baseColumn = BaseColumnIn(viewColumn, dbId)) {
    if (!ZKF_GetColumnDict(dbId, baseColumn, nullptr, 0, &column, cache)) return false;
    column.viewValue = viewColumn.viewValue;
  } else {
    column = {.viewValue = 1};
    std::ranges::copy(viewColumn.typeName, column.typeName);
  }
  return true;
}

[[nodiscard]] bool CountColumns(uint32_t dbId, int32_t& count) {
  if (IsAnswering(databaseAnswers, dbId)) return FailWithMark(kErrAccessCheck, kMarkCountInDatabaseHook);
  ZKS_DatabaseDict database = {};
  const bool found = ZKF_GetDatabaseDict(dbId, nullptr, nullptr, &database);
  count = database.columnCount;
  return found;
}

[[nodiscard]] bool CountViewColumns(uint32_t viewId, int32_t& count) {
  if (IsAnswering(viewAnswers, viewId)) return FailWithMark(kErrAccessCheck, kMarkCountInViewHook);
  ZKS_ViewDict view = {};
  const bool found = ZKF_GetViewDict(viewId, nullptr, nullptr, &view);
  count = view.viewColumnCount;
  return found;
}

// After a step of an iteration has found `id`: ends the iteration once it has given one column more than there are.
[[nodiscard]] bool CountDown(uint32_t& id, int32_t& counter, bool isFirstStep, bool (*count)(uint32_t, int32_t&),
                             uint32_t ownerId) {
  if (id == 0) {
    counter = 0;
    return true;
  }
  if (counter == kCounterUnset || isFirstStep) {
    const bool counted = count(ownerId, counter);
    counter = counted ? std::max(counter, 0) : kCounterUnset;
    if (!counted) return false;
  } else if (counter < 0) {
    id = 0;
    return true;
  }
  counter = counter > 0 ? counter - 1 : kCounterSpent;
  return true;
}

}  // namespace

int ZKF_SetParseDateHook(ZKF_ParseDateHook hook) { return Install(hooks.parseDate, hook, ZKF_ParseDate); }
int ZKF_SetGroupDictHook(ZKF_GroupDictHook hook) { return Install(hooks.group, hook, ZKF_GetGroupDict); }
int ZKF_SetUserDictHook(ZKF_UserDictHook hook) { return Install(hooks.user, hook, ZKF_GetUserDict); }
int ZKF_SetDatabaseDictHook(ZKF_DatabaseDictHook hook) { return Install(hooks.database, hook, ZKF_GetDatabaseDict); }
int ZKF_SetColumnDictHook(ZKF_ColumnDictHook hook) { return Install(hooks.column, hook, ZKF_GetColumnDict); }
int ZKF_SetColumnAttribHook(ZKF_ColumnAttribHook hook) {
  return Install(hooks.columnAttrib, hook, ZKF_GetColumnAttrib);
}
int ZKF_SetColumnValueHook(ZKF_ColumnValueHook hook) { return Install(hooks.columnValue, hook, ZKF_CheckColumnValue); }
int ZKF_SetViewDictHook(ZKF_ViewDictHook hook) { return Install(hooks.view, hook, ZKF_GetViewDict); }
int ZKF_SetViewColumnDictHook(ZKF_ViewColumnDictHook hook) {
  return Install(hooks.viewColumn, hook, ZKF_GetViewColumnDict);
}
int ZKF_SetColumnCacheHook(ZKF_ColumnCacheHook hook) { return Install(hooks.columnCache, hook, ZKF_ResetColumnCache); }
int ZKF_SetAccessTokenHook(ZKF_AccessTokenHook hook) { return Install(hooks.accessToken, hook, ZKF_CheckAccessToken); }
int ZKF_SetConfigInfoHook(ZKF_ConfigInfoHook hook) { return Install(hooks.config, hook, ZKF_GetConfigInfo); }
int ZKF_SetInterruptHook(ZKF_InterruptHook hook) { return Install(hooks.interrupt, hook, ZKF_CheckInterrupt); }

int ZKF_SetFormatDictHook(ZKF_FormatDictHook hook) {
  Install(hooks.format, hook, ZKF_GetFormatDict);
  {
    std::lock_guard lock(suitMutex);
    cachedSuit = {};
  }
  if (hook) {
    // A format that the host cannot give yet stays empty in the suit, and is asked for again with the suit.
    for (const auto& [name, member] : kSuitFormats) (void)FetchSuitFormat(name, member);
  }
  return 1;
}

ZKF_NODISCARD int ZKF_GetFormatSuit(ZKS_FormatSuit* suit) {
  const ZKS_FormatSuit known = CachedSuit();
  const bool isWhole = std::ranges::all_of(kSuitFormats, [&](const auto& format) {
    return (known.*format.second).formatId != 0 || FetchSuitFormat(format.first, format.second);
  });
  if (suit) *suit = CachedSuit();
  return isWhole;
}

ZKF_NODISCARD int ZKF_GetFormatDict(uint16_t formatId, const char* name, const char* suffix, ZKS_FormatDict* format) {
  return MayAsk(hooks.format, kNoFormatHook, name, suffix) ? hooks.format(formatId, name, suffix, format) : 0;
}

ZKF_NODISCARD int ZKF_GetGroupDict(uint32_t groupId, const char* name, ZKS_GroupDict* group) {
  return MayAsk(hooks.group, kNoGroupHook, name) && hooks.group(groupId, name, group);
}

ZKF_NODISCARD int ZKF_GetUserDict(uint32_t userId, const char* name, ZKS_UserDict* user) {
  return MayAsk(hooks.user, kNoUserHook, name) && hooks.user(userId, name, user);
}

ZKF_NODISCARD int ZKF_GetDatabaseDict(uint32_t dbId, const char* name, const char* owner, ZKS_DatabaseDict* database) {
  if (!MayAsk(hooks.database, kNoDatabaseHook, name, owner) || !AskDatabaseHook(dbId, name, owner, database)) return 0;
  if (database) {
    database->lexicalSign = database->wordParse.sign;
    database->charset = database->wordParse.charset;
    database->wordParse.tunedSign = kSignNotTuned;
  }
  return 1;
}

ZKF_NODISCARD int ZKF_GetViewDict(uint32_t viewId, const char* name, const char* owner, ZKS_ViewDict* view) {
  return MayAsk(hooks.view, kNoViewHook, name, owner) &&
         Answering(viewAnswers, viewId, [&] { return hooks.view(viewId, name, owner, view); });
}

ZKF_NODISCARD int ZKF_GetColumnDict(uint32_t dbId, uint32_t columnId, const char* name, int iterate,
                                    ZKS_ColumnDict* column, ZKS_ColumnCache* cache) {
  if (LookUpColumn(dbId, columnId, name, iterate, 0, column, cache)) return 1;
  if (column && iterate) column->columnId = kFailedIteration;
  return 0;
}

ZKF_NODISCARD int ZKF_GetColumnFormat(uint32_t dbId, uint32_t columnId, const char* name, ZKS_ColumnDict* column,
                                      ZKS_ColumnCache* cache) {
  if (LookUpColumn(dbId, columnId, name, 0, kFormatWanted, column, cache)) return 1;
  if (column) column->columnId = 0;
  return 0;
}

ZKF_NODISCARD int ZKF_GetViewColumnDict(uint32_t viewId, uint32_t viewColumnId, const char* name, int iterate,
                                        ZKS_ViewColumnDict* column, ZKS_ColumnCache* cache) {
  if (LookUpViewColumn(viewId, viewColumnId, name, iterate, column, cache)) return 1;
  if (column && iterate) column->viewColumnId = kFailedIteration;
  return 0;
}

ZKF_NODISCARD int ZKF_GetOnticColumnDict(uint32_t viewId, uint32_t* viewColumnId, const char* name, int iterate,
                                         uint32_t dbId, ZKS_ColumnDict* column, ZKS_ColumnCache* cache) {
  ZKS_ViewColumnDict viewColumn = {};
  ZKS_ColumnDict base = {};
  const bool found = LookUpViewColumn(viewId, viewColumnId ? *viewColumnId : 0, name, iterate, &viewColumn, cache) &&
                     ResolveViewColumn(viewColumn, dbId, base, cache);
  if (column) *column = found ? base : ZKS_ColumnDict{};
  if (viewColumnId && (found || iterate)) *viewColumnId = found ? viewColumn.viewColumnId : kFailedIteration;
  return found;
}

ZKF_NODISCARD int ZKF_GetColumnNext(uint32_t dbId, uint32_t columnId, const char* name, int32_t* counter,
                                    ZKS_ColumnDict* column, ZKS_ColumnCache* cache) {
  if (!ZKF_GetColumnDict(dbId, columnId, name, 1, column, cache)) return 0;
  return !counter || !column || CountDown(column->columnId, *counter, columnId == 0 && !name, CountColumns, dbId);
}

ZKF_NODISCARD int ZKF_GetViewColumnNext(uint32_t viewId, uint32_t viewColumnId, const char* name, int32_t* counter,
                                        ZKS_ViewColumnDict* column, ZKS_ColumnCache* cache) {
  if (!ZKF_GetViewColumnDict(viewId, viewColumnId, name, 1, column, cache)) return 0;
  return !counter || !column ||
         CountDown(column->viewColumnId, *counter, viewColumnId == 0 && !name, CountViewColumns, viewId);
}

ZKF_NODISCARD int ZKF_GetOnticColumnNext(uint32_t viewId, uint32_t* viewColumnId, const char* name, int32_t* counter,
                                         uint32_t dbId, ZKS_ColumnDict* column, ZKS_ColumnCache* cache) {
  const bool isFirstStep = (!viewColumnId || *viewColumnId == 0) && !name;
  if (!ZKF_GetOnticColumnDict(viewId, viewColumnId, name, 1, dbId, column, cache)) return 0;
  return !counter || !viewColumnId || CountDown(*viewColumnId, *counter, isFirstStep, CountViewColumns, viewId);
}

ZKF_NODISCARD int ZKF_GetConfigInfo(int lexiconType, uint32_t charset, ZKS_DatabaseDict* lexicon,
                                    ZKS_ConfigInfo* config) {
  if (!MayAsk(hooks.config, kNoConfigHook) || !hooks.config(lexiconType, charset, lexicon, config)) return 0;
  if (lexicon) lexicon->wordParse.tunedSign = kSignNotTuned;
  return 1;
}

ZKF_NODISCARD int ZKF_GetConfigMemsize(uint32_t* megabytes) {
  if (!megabytes) return 1;
  ZKS_ConfigInfo config = {};
  if (!ZKF_GetConfigInfo(0, kAnyCharset, nullptr, &config)) return 0;
  *megabytes = config.memorySize;
  return 1;
}

ZKF_NODISCARD int ZKF_GetColumnAttrib(uint32_t dbId, uint32_t columnId, char** text, ZKS_ColumnCache* cache) {
  if (text) *text = nullptr;
  char* answer = nullptr;
  if (hooks.columnAttrib && !hooks.columnAttrib(dbId, columnId, &answer, cache)) return 0;
  if (text) {
    *text = answer;
  } else {
    Z_MemFree(answer);
  }
  return 1;
}

ZKF_NODISCARD int ZKF_CheckColumnValue(uint32_t dbId, uint32_t columnId, char** value, ZKS_ValueCheckEnv* env,
                                       ZKS_ColumnCache* cache) {
  if (!hooks.columnValue) return 1;
  char* answer = value ? *value : nullptr;
  if (!hooks.columnValue(dbId, columnId, &answer, env, cache)) return 0;
  if (!value) {
    Z_MemFree(answer);
  } else if (!*value) {
    *value = answer;
  }
  return 1;
}

ZKF_NODISCARD int32_t ZKF_ResetColumnCache(ZKS_ColumnCache* cache, uint32_t dbId, uint32_t columnId, const char* name,
                                           int option) {
  return hooks.columnCache ? hooks.columnCache(cache, dbId, columnId, name, option) : 0;
}

ZKF_NODISCARD int ZKF_CheckAccessToken(uint32_t first, uint32_t second, uint32_t third, uint32_t fourth,
                                       uint32_t fifth) {
  return hooks.accessToken ? hooks.accessToken(first, second, third, fourth, fifth) : 1;
}

[[nodiscard]] bool qmv::HasDatabaseHook() { return hooks.database != nullptr; }

InterruptShield::InterruptShield() { ++interruptShields; }
InterruptShield::~InterruptShield() { --interruptShields; }

ZKF_NODISCARD int ZKF_CheckInterrupt(int level, int* first, int* second) {
  if (hooks.interrupt && interruptShields == 0) return hooks.interrupt(level, first, second);
  if (first) *first = 0;
  if (second) *second = 0;
  return 0;
}

ZKF_NODISCARD int ZKF_ParseDate(const char* text, int century, uint32_t charset, int strict, ZKS_Date* date) {
  ZKS_Date unwanted;  // Without a place for the date, the call only tells whether the text is one.
  if (!date) date = &unwanted;
  if (const int answer = hooks.parseDate ? hooks.parseDate(text, century, charset, strict, date) : 0) return answer > 0;
  return Guarded(false, [&] { return ParseDateText(text, century, charset, strict, *date); });
}

/*
 * Answers the engine's lookups from the maps of one MemoryHost. The hooks are plain functions that
 * get no host as an argument, so they reach it through a file-wide pointer that the constructor
 * sets and the destructor clears. A dictionary hook finds its entry by identifier or name and
 * copies the record out, or sets the last error and returns 0. The Add methods fill the same maps
 * without a lock.
 */
#include "host/memory_host.h"

#include <qmvkernel/errors.h>
#include <zunkit/memory.h>
#include <zunkit/text.h>

#include <algorithm>

namespace host {
namespace {

// Null while no host lives, so the hooks test it before they read a map. A second host would take
// it over, and the end of either would clear it.
MemoryHost* current;

int Refuse(int32_t code, const char* name) {
  Z_SetLastError(code, name);
  return 0;
}

template <typename Record>
int Answer(Record* out, const Record& record) {
  // A caller that passes no record learns only whether the entry exists.
  if (out) *out = record;
  return 1;
}

bool IsGiven(const char* name) { return name && *name; }

// The entry with the identifier or, when that is 0, with the name.
template <typename Map, typename NameOf>
auto Find(const Map& map, uint32_t id, const char* name, NameOf nameOf) {
  // A nonzero identifier wins, and the name is then ignored. With neither, key 0 is looked up,
  // which finds nothing unless an entry 0 was defined.
  if (id != 0 || !IsGiven(name)) return map.find(static_cast<typename Map::key_type>(id));
  return std::ranges::find_if(map, [&](const auto& entry) { return ZSTRCMPI(nameOf(entry.second), name) == 0; });
}

// A column of a database or of a view: the one named, or the one after it.
template <typename Map, typename Record, typename RecordOf, typename NameOf>
int AnswerColumn(const Map& columns, uint32_t id, const char* name, int iterate, Record* out, RecordOf recordOf,
                 NameOf nameOf) {
  // With columns 1, 2 and 3, a walk from 0 without a name gives 1, from 1 gives 2, and from 3 a
  // blank record with success: that is how a walk ends. An unknown starting column is refused even
  // in a walk.
  auto found = columns.begin();
  if (!iterate || id != 0 || IsGiven(name)) {
    found = Find(columns, id, name, nameOf);
    if (found == columns.end())
      return Refuse(kErrNoSuchColumn, IsGiven(name) ? name : ("column " + std::to_string(id)).c_str());
    if (iterate) ++found;
  }
  return Answer(out, found == columns.end() ? Record{} : recordOf(found->second));
}

const Database* FindDatabase(uint32_t dbId, const char* name = nullptr) {
  if (!current) return nullptr;
  // The name function takes the entry by reference, because the pointer it returns must lead into
  // the map; from a copy it would dangle.
  const auto found =
      Find(current->databases, dbId, name, [](const Database& database) { return database.dict.dbName; });
  return found == current->databases.end() ? nullptr : &found->second;
}

const View* FindView(uint32_t viewId, const char* name = nullptr) {
  if (!current) return nullptr;
  const auto found = Find(current->views, viewId, name, [](const View& view) { return view.name.c_str(); });
  return found == current->views.end() ? nullptr : &found->second;
}

// The engine frees the copy. An empty text is none.
int AnswerColumnText(uint32_t dbId, uint32_t columnId, std::string Column::*member, char** out) {
  const Database* database = FindDatabase(dbId);
  if (!database || !database->columns.contains(columnId)) return Refuse(kErrNoSuchColumn, nullptr);
  const std::string& text = database->columns.at(columnId).*member;
  if (text.empty()) return 1;
  *out = static_cast<char*>(Z_MemAlloc(text.size() + 1, 1));
  // The count is above 0 here, since an empty text has already returned, so it counts as success;
  // a failed allocation gives 0.
  return *out && text.copy(*out, text.size());
}

int OnFormat(uint16_t formatId, const char* name, const char* suffix, ZKS_FormatDict* out) {
  if (!current) return Refuse(kErrNoSuchFormat, name);
  for (const auto& [id, format] : current->formats) {
    // The identifier goes before the name, and the name before the suffix. The suffix "htm" is
    // found in the list "html;htm" and so gives kHtml. With none of the three, nothing matches.
    const bool matches = formatId != 0 ? id == formatId
                         : IsGiven(name)
                             ? ZSTRCMPI(format.formatName, name) == 0
                             : IsGiven(suffix) && Z_FindFromMultiStr(suffix, format.suffixes, ";, ", Z_LocaleCharset());
    if (matches) return Answer(out, format);
  }
  return Refuse(kErrNoSuchFormat, IsGiven(name) ? name : suffix);
}

int OnGroup(uint32_t groupId, const char* name, ZKS_GroupDict* out) {
  if (!current) return Refuse(kErrNoSuchGroup, name);
  const auto found = Find(current->groups, groupId, name, [](const std::string& known) { return known.c_str(); });
  if (found == current->groups.end()) return Refuse(kErrNoSuchGroup, name);
  ZKS_GroupDict group = {found->first};
  SetText(group.groupName, found->second);
  return Answer(out, group);
}

int OnUser(uint32_t, const char* name, ZKS_UserDict* out) {
  // The one user answers to whatever identifier or name is asked for; the name serves only the
  // error.
  if (!current || current->currentUser.empty()) return Refuse(kErrNoSuchUser, name);
  ZKS_UserDict user = {.userId = 1};
  SetText(user.userName, current->currentUser);
  return Answer(out, user);
}

int OnDatabase(uint32_t dbId, const char* name, const char*, ZKS_DatabaseDict* out) {
  const Database* database = FindDatabase(dbId, name);
  if (!database) return Refuse(kErrNoSuchDatabase, IsGiven(name) ? name : ("database " + std::to_string(dbId)).c_str());
  // The count goes into a copy, since the entry is const here. Taken from the map, it also covers
  // columns put there without AddColumn.
  ZKS_DatabaseDict dict = database->dict;
  dict.columnCount = static_cast<int32_t>(database->columns.size());
  return Answer(out, dict);
}

int OnColumn(uint32_t dbId, uint32_t columnId, const char* name, int iterate, ZKS_ColumnDict* out, ZKS_ColumnCache*) {
  const Database* database = FindDatabase(dbId);
  if (!database) return Refuse(kErrNoSuchDatabase, nullptr);
  // The function sees the identifier as asked, before any lookup: a search by name alone, or the
  // start of a walk, passes 0.
  if (current->refuseColumn && current->refuseColumn(dbId, columnId)) return Refuse(kErrLookupFailed, nullptr);
  return AnswerColumn(
      database->columns, columnId, name, iterate, out, [](const Column& column) { return column.dict; },
      [](const Column& column) { return column.dict.columnName; });
}

int OnView(uint32_t viewId, const char* name, const char*, ZKS_ViewDict* out) {
  const View* view = FindView(viewId, name);
  return view ? Answer(out, view->dict) : Refuse(kErrNoSuchView, name);
}

int OnViewColumn(uint32_t viewId, uint32_t columnId, const char* name, int iterate, ZKS_ViewColumnDict* out,
                 ZKS_ColumnCache*) {
  const View* view = FindView(viewId);
  if (!view) return Refuse(kErrNoSuchView, nullptr);
  return AnswerColumn(view->columns, columnId, name, iterate, out, std::identity(),
                      [](const ZKS_ViewColumnDict& column) { return column.viewColumnName; });
}

int OnColumnAttrib(uint32_t dbId, uint32_t columnId, char** text, ZKS_ColumnCache*) {
  return AnswerColumnText(dbId, columnId, &Column::filters, text);
}

int OnColumnValue(uint32_t dbId, uint32_t columnId, char** value, ZKS_ValueCheckEnv*, ZKS_ColumnCache*) {
  // A null value asks for the built one; a given value is only judged, and passes when there is no
  // host or no acceptValue.
  if (!*value) return AnswerColumnText(dbId, columnId, &Column::builtValue, value);
  return !current || !current->acceptValue || current->acceptValue(dbId, columnId, *value) ||
         Refuse(kErrValueRefused, *value);
}

int OnConfig(int lexiconType, uint32_t charset, ZKS_DatabaseDict* lexicon, ZKS_ConfigInfo* config) {
  if (!current) return Refuse(kErrNoSuchDatabase, nullptr);
  // Filled in first, so the caller has the settings even when no dictionary fits below.
  Answer(config, current->config);
  if (lexiconType == 0) return 1;
  for (const uint32_t dbId : current->systemLexicons) {
    // Each identifier in systemLexicons must also be in databases, or at() throws. The first fit
    // in list order answers.
    const ZKS_DatabaseDict& dict = current->databases.at(dbId).dict;
    const bool fits = charset == UINT32_MAX || charset == dict.charset;
    if (fits && dict.dbType == static_cast<uint32_t>(lexiconType)) return Answer(lexicon, dict);
  }
  return Refuse(kErrNoSuchDatabase, nullptr);
}

int OnInterrupt(int level, int*, int*) {
  // Refuse sets the error and returns 0, which the negation turns into the nonzero answer for an
  // interruption.
  return current && current->interrupt && current->interrupt(level) && !Refuse(kErrInterrupted, nullptr);
}

int OnParseDate(const char* text, int, uint32_t, int, ZKS_Date* date) {
  return current && current->parseDate ? current->parseDate(text, date) : 0;
}

}  // namespace

ZKS_ColumnDict& Database::AddColumn(std::string_view name, std::string_view typeName, uint8_t widthCode) {
  // The map is sorted, so its last key is the highest. Gaps stay open: after 1 and 5 comes 6.
  const uint32_t columnId = columns.empty() ? 1 : columns.rbegin()->first + 1;
  ZKS_ColumnDict& column = columns[columnId].dict = {.columnId = columnId, .widthCode = widthCode};
  SetText(column.columnName, name);
  SetText(column.typeName, typeName);
  // Copied now, so a later change of the database's dataPath does not reach this column.
  SetText(column.indexPath, dict.dataPath);
  dict.columnCount = static_cast<int32_t>(columns.size());
  return column;
}

ZKS_ViewColumnDict& View::AddColumn(std::string_view columnName, std::string_view typeName,
                                    std::initializer_list<uint32_t> baseColumns) {
  // The number comes from the counter, not from the map: the first is 1, and a counter set back
  // would overwrite columns.
  const auto columnId = static_cast<uint32_t>(++dict.viewColumnCount);
  ZKS_ViewColumnDict& column = columns[columnId] = {.viewColumnId = columnId};
  SetText(column.viewColumnName, columnName);
  SetText(column.typeName, typeName);
  // The two lists run in parallel: for databases 1 and 2, the base columns {3, 0} mean column 3 of
  // database 1 and none of database 2. Neither copy checks a bound, so the list must fit the
  // field.
  std::ranges::copy(dict.viewDatabases, column.baseDatabases);
  std::ranges::copy(baseColumns, column.baseColumns);
  return column;
}

MemoryHost::MemoryHost(std::initializer_list<Hook> leftOut) {
  // A hook left out is merely not installed; one that an earlier host installed stays and answers
  // for this host.
  const auto installs = [&](Hook hook) { return std::ranges::find(leftOut, hook) == leftOut.end(); };
  // The pointer and the four formats must stand before the format hook goes in, so that the engine
  // has something to remember.
  current = this;
  AddFormat(kText, "TEXT", "txt", true);
  AddFormat(kHtml, "HTML", "html;htm", true);
  AddFormat(kXml, "XML", "xml", true);
  AddFormat(kBit, "BIT", "bit", true);
  if (installs(Hook::kFormat)) RefreshFormats();
  ZKF_SetGroupDictHook(OnGroup);
  if (installs(Hook::kUser)) ZKF_SetUserDictHook(OnUser);
  ZKF_SetDatabaseDictHook(OnDatabase);
  ZKF_SetColumnDictHook(OnColumn);
  ZKF_SetColumnAttribHook(OnColumnAttrib);
  ZKF_SetColumnValueHook(OnColumnValue);
  ZKF_SetViewDictHook(OnView);
  ZKF_SetViewColumnDictHook(OnViewColumn);
  if (installs(Hook::kConfig)) ZKF_SetConfigInfoHook(OnConfig);
  ZKF_SetInterruptHook(OnInterrupt);
  ZKF_SetParseDateHook(OnParseDate);
  // This host caches no columns and grants every access.
  ZKF_SetColumnCacheHook([](ZKS_ColumnCache*, uint32_t, uint32_t, const char*, int) { return 0; });
  ZKF_SetAccessTokenHook([](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return 1; });
}

// The hooks cannot be removed; from here on they know nothing.
MemoryHost::~MemoryHost() { current = nullptr; }

Database& MemoryHost::AddDatabase(uint32_t dbId, std::string_view directory, uint32_t charset) {
  // An identifier used before starts afresh, without its columns. The map node stays, so older
  // references see the new entry.
  Database& database = databases[dbId] = {};
  database.dict = {.dbId = dbId,
                   .lexicalSign = kLexicalSign,
                   .charset = charset,
                   .wordParse = {.sign = kLexicalSign, .tunedSign = -1, .charset = charset},
                   .invertMode = 1};
  SetText(database.dict.dbName, "DB" + std::to_string(dbId));
  SetText(database.dict.dataPath, directory);
  return database;
}

View& MemoryHost::AddView(uint32_t viewId, std::string_view name, std::initializer_list<uint32_t> baseDatabases) {
  View& view = views[viewId] = {.dict = {.viewId = viewId}, .name = std::string(name)};
  // View::AddColumn copies this list into each column, so a later change does not reach the
  // columns already added.
  std::ranges::copy(baseDatabases, view.dict.viewDatabases);
  return view;
}

ZKS_FormatDict& MemoryHost::AddFormat(uint16_t formatId, std::string_view name, std::string_view suffixes,
                                      bool compress) {
  ZKS_FormatDict& format = formats[formatId] = {.formatId = formatId, .compress = compress};
  SetText(format.formatName, name);
  SetText(format.suffixes, suffixes);
  return format;
}

void MemoryHost::RefreshFormats() { ZKF_SetFormatDictHook(OnFormat); }

}  // namespace host

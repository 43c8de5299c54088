// A short host: creates a database, loads a file of tagged records into it, and prints the records that hold each word.
//
//   search RECORD-FILE WORD...

#include <qmvkernel/index.h>
#include <qmvkernel/lexical.h>
#include <qmvkernel/maintenance.h>
#include <qmvkernel/storage.h>
#include <zunkit/error.h>
#include <zunkit/path.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <vector>

#include "host/memory_host.h"

namespace {

constexpr uint32_t kDatabase = 1;
constexpr uint32_t kBody = 3;  // The column that is searched.

using Records = std::vector<uint32_t>;

// The host tells the engine about its columns through the hooks; the engine makes files for them.
bool CreateDatabase(host::MemoryHost& host, const char* folder) {
  host::Database& database = host.AddDatabase(kDatabase, folder, kCharsetUTF8);
  const ZKS_CreateDBColumn columns[] = {{1, "PHRASE"}, {2, "DATE"}, {kBody, "DOCUMENT"}};
  database.AddColumn("title", "PHRASE");
  database.AddColumn("written", "DATE");
  database.AddColumn("body", "DOCUMENT");
  ZKS_CreateDB request = {kDatabase, folder, nullptr, std::size(columns), columns};
  return ZKF_CreateDB(&request);
}

// Loading indexes the records too.
bool Load(const char* path) {
  ZKS_LoadDBRec request = {.databaseID = kDatabase, .dataPath = path, .formatName = "STANDARD"};
  const int32_t loaded = ZKF_LoadDBRecords(&request, nullptr, 1, 0);
  if (loaded >= 0) std::printf("Loaded %d records.\n", loaded);
  return loaded >= 0;
}

bool FindTerm(ZKS_INDEXDesc* index, const char* term, Records& records) {
  ZKS_INDEXInfo info;
  const char* key = ZKF_FindDBIndexFirst(index, term, kFindExact, &info);
  if (!key || !*key) return key != nullptr;
  IDXOBJECT* postings = ZKF_MakeDBIndexObject(index, nullptr, kObjectRecords, 0, &info);
  if (!postings) return false;
  records.resize(info.recordCount);
  const int32_t count = ZKF_GetDBIndexRecords(postings, records.data(), static_cast<int32_t>(records.size()));
  ZKF_FreeDBIndexObject(postings);
  return count >= 0;
}

// The word is cut into terms as the records' text was. A record must hold them all.
bool FindWord(ZKS_LEXENV& lexical, const char* word, Records& hits) {
  ZKS_LEXRESULT terms = {};
  ZKS_INDEXDesc* index = ZKF_OpenDBIndex(kDatabase, kBody, nullptr, nullptr, 0);
  bool found = index && ZKF_LexicalPhrase(&lexical, word, nullptr, &terms) == 1;
  for (int32_t i = 0; found && i < terms.count; ++i) {
    Records records;
    found = FindTerm(index, terms.terms[i].text, records);
    if (i > 0) std::erase_if(records, [&](uint32_t id) { return !std::ranges::binary_search(hits, id); });
    hits = std::move(records);
  }
  ZKF_LexicalResultFree(&terms, nullptr);
  ZKF_CloseDBIndex(index);
  return found;
}

bool PrintRecords(const Records& records) {
  ZKS_DATADesc* data = ZKF_OpenDBData(nullptr, kDatabase);
  const bool printed = data && std::ranges::all_of(records, [&](uint32_t id) {
                         const ZKS_DATARecord* record = ZKF_GetDBDataRecord(data, id);
                         if (!record) return false;
                         std::printf("  #%u", id);
                         for (const ZKS_DATAColumn& column : std::span(record->columns, record->columnCount)) {
                           std::printf(column.columnID == kBody ? "\n%s\n" : "  %s", column.value);
                         }
                         return true;
                       });
  ZKF_CloseDBData(data);
  return printed;
}

bool Search(std::span<char*> words) {
  ZKS_DatabaseDict database;
  ZKS_LEXENV lexical = {};
  if (!ZKF_GetDatabaseDict(kDatabase, nullptr, nullptr, &database) ||
      !ZKF_LexicalParseInit(&lexical, &database.wordParse))
    return false;
  lexical.phraseMode = kParseQuery;
  const bool searched = std::ranges::all_of(words, [&](const char* word) {
    Records hits;
    if (!FindWord(lexical, word, hits)) return false;
    std::printf("\n%s: %zu found\n", word, hits.size());
    return PrintRecords(hits);
  });
  ZKF_LexicalParseFree(&lexical);
  return searched;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: search RECORD-FILE WORD...\n", stderr);
    return 2;
  }
  // The database's folder is made where nothing lay, under a name that nobody can guess.
  char folder[kMaxPath];
  const int32_t length = Z_GetTempFilePath(folder, sizeof folder);
  if (length < 0 || std::snprintf(folder + length, sizeof folder - length, "search-XXXXXX") < 0 || !mkdtemp(folder))
    return 1;

  host::MemoryHost host;
  ZKF_StartupLexicon(0);
  const bool succeeded = CreateDatabase(host, folder) && Load(argv[1]) && Search({argv + 2, argv + argc});
  if (!succeeded) {
    char prompt[kMaxErrorPrompt];
    Z_GetLastErrorPrompt(prompt, sizeof prompt);
    std::fprintf(stderr, "error %d: %s\n", Z_GetLastError(), prompt);
  }
  // The cache of open indexes stops before the folder goes, so that no index of it is held open.
  ZKF_AuditDBMaint();
  ZKF_CleanupLexicon();
  std::filesystem::remove_all(folder);
  return succeeded ? 0 : 1;
}

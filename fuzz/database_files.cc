// A small database and a lexicon with damaged files. The input's first digit chooses the damage: bytes scattered (a
// list of places, and bytes to put there), a file cut short at a place, a file's bytes replaced by the rest of the
// input, as by a file of some other program, or by those of another of the files, which hold up as files but not in
// that place. Records are read through the record files alone, so while those are sound every fetch gives what it gave
// before the damage.

#include "fixtures/engine.h"
#include "fuzz_input.h"

using namespace qmv::test;

namespace {

constexpr uint32_t kRecords = 120, kColumns = 4, kLexicon = 2;

using Files = std::vector<std::pair<std::string, std::string>>;
using Records = std::vector<std::optional<Fields>>;

// The files' contents by name.
Files MakeFiles(Engine& engine) {
  host::Database& database = engine.Define();
  database.AddColumn("name", "CHAR", 20).imageColumn = 1;
  database.AddColumn("day", "DATE").multiValue = 1;
  database.AddColumn("title", "PHRASE");
  database.AddColumn("body", "DOCUMENT");
  std::string input;
  for (uint32_t i = 0; i < kRecords; ++i) {
    input += "<REC>\n<name>=name number " + std::to_string(i) +
             "\n<day>=2001-1-1;2002-2-2\n<title>=a title\n<body>=some words " + std::to_string(i % 9) + "\n";
  }
  uint32_t deleted[] = {3, 0, 9};
  ZKS_DeleteDBRec deletion = {1, std::size(deleted), deleted};
  engine.Define(kLexicon).dict.dbType = kDBTypeSegment;
  if (!engine.Create() || engine.Load(input, "MAX_COMMIT_NUMBER = 50") != kRecords ||
      ZKF_DeleteDBRecords(&deletion, 1, 0, nullptr) < 0 ||
      ZKF_CreateLexicon(kLexicon, engine.dir.Write("words", "和平\n平等\n").c_str(), 0, nullptr, kCharsetUTF8) < 0) {
    std::abort();
  }
  Files files;
  // An empty file, as an index's undo file is between changes, has no byte to damage.
  for (const std::string& name : engine.dir.List()) {
    if (std::string bytes = engine.dir.Read(name); name.starts_with("ZUN_") && !bytes.empty())
      files.emplace_back(name, std::move(bytes));
  }
  return files;
}

void ReadPostings(ZKS_INDEXDesc* index, const std::string&) {
  const IndexObjectPtr object(ZKF_MakeDBIndexObject(index, nullptr, kObjectBlocks, 0, nullptr));
  for (ZKS_INDEXInvert block = {}; object && ZKF_SeekDBIndexInvert(object.get(), 0, &block) > 0;)
    (void)ZKF_GetDBIndexAttribs(object.get(), &block, 0);
}

Records FetchRecords() {
  Records records;
  for (uint32_t id = 1; id <= kRecords; id += 17) records.push_back(FetchRecord(1, id));
  return records;
}

// The key trees and postings of the database's columns, and the lexicon.
bool HoldsNoRecords(std::string_view name) {
  return (name.starts_with("ZUN_1_") && (name.ends_with(".IDX") || name.ends_with(".INV"))) ||
         name == "ZUN_" + std::to_string(kLexicon) + ".data";
}

bool RecordFilesSound(const Files& files, const Files& sound) {
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i].second != sound[i].second && !HoldsNoRecords(files[i].first)) return false;
  }
  return true;
}

void ReadIndexesAndLexicon() {
  for (uint32_t column = 1; column <= kColumns; ++column) ForEachKey(1, column, ReadPostings);
  const ZKS_ValidateDBIndex validation = {.databaseID = 1};
  (void)ZKF_ValidateDBIndices(&validation);
  if (HZLEXIC lexicon = ZKF_OpenLexicon("DB2", nullptr)) {
    for (const char* word = ZKF_FindLexiconFirst(lexicon, "%"); word;) word = ZKF_FindLexiconNext(lexicon);
    ZKF_CloseLexicon(lexicon);
  }
}

enum DamageKind : uint32_t { kScattered, kCut, kReplaced, kTaken, kDamages };

// A place in `bytes`, which is not empty, by two choices.
size_t ChoosePlace(FuzzInput& input, const std::string& bytes) {
  const uint32_t high = input.Choose(256);
  return (high << 8 | input.Choose(256)) % bytes.size();
}

void DamageFiles(FuzzInput& input, Files& files) {
  const uint32_t damage = input.Choose(kDamages);
  if (damage == kScattered) {
    while (!input.rest.empty()) {
      std::string& bytes = files[input.Choose(files.size())].second;
      bytes[ChoosePlace(input, bytes)] = static_cast<char>(input.Choose(256));
    }
    return;
  }
  std::string& bytes = files[input.Choose(files.size())].second;
  if (damage == kCut) bytes.resize(ChoosePlace(input, bytes));
  if (damage == kReplaced) bytes = input.rest;
  if (damage == kTaken) bytes = files[input.Choose(files.size())].second;
}

}  // namespace

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Engine engine;
  static const Files kSoundFiles = MakeFiles(engine);
  static const Records kSoundRecords = FetchRecords();
  Files files = kSoundFiles;
  FuzzInput input(data, size);
  DamageFiles(input, files);
  for (const auto& [name, bytes] : files) engine.dir.Write(name, bytes);
  if (FetchRecords() != kSoundRecords && RecordFilesSound(files, kSoundFiles)) std::abort();
  ReadIndexesAndLexicon();
  return 0;
}

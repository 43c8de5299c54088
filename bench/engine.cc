/*
 * Turns the engine's C calls into whole pieces of work, such as a load, a pass over postings or a
 * parse, and ends the process through Require when a checked call fails. Create alone makes the
 * database; the other calls take it as it stands in the folder. Writes drop the cached index and
 * data descriptors first, and the next read opens them again. Parsing and the GZIP round trip work
 * on texts in memory and touch no records.
 */
#include "engine.h"

#include <qmvkernel/editing.h>
#include <qmvkernel/lexical.h>
#include <qmvkernel/maintenance.h>

#include <filesystem>
#include <fstream>

#include "codec/byte_codec.h"

namespace bench {
namespace {

using qmv::Closer;

// The dictionary is registered with the same host as the database, so their two numbers must
// differ.
constexpr uint32_t kDatabase = 1, kBody = 1, kDictionary = 100;

// Null when the index lacks the term.
auto OpenPostings(ZKS_INDEXDesc* index, const std::string& term, int32_t mode, ZKS_INDEXInfo& info) {
  // A null key is a failed search and ends the process; an empty one only means that the term is
  // not there.
  const char* key = ZKF_FindDBIndexFirst(index, term.c_str(), kFindExact, &info);
  Require(key != nullptr, "find a term");
  return std::unique_ptr<IDXOBJECT, Closer<ZKF_FreeDBIndexObject>>(
      *key ? ZKF_MakeDBIndexObject(index, nullptr, mode, 0, &info) : nullptr);
}

size_t ReadRecords(ZKS_INDEXDesc* index, const std::string& term, RecordIDs& ids) {
  ZKS_INDEXInfo info;
  const auto postings = OpenPostings(index, term, kObjectRecords, info);
  ids.resize(info.recordCount);
  const int32_t read =
      postings ? ZKF_GetDBIndexRecords(postings.get(), ids.data(), static_cast<int32_t>(ids.size())) : 0;
  Require(read >= 0, "read a term's identifiers");
  // The buffer was sized by the term's record count; this cuts it to the identifiers really given,
  // none for an absent term.
  ids.resize(static_cast<size_t>(read));
  return ids.size();
}

// Sums the positions entry by entry: a block of three entries with 2, 1 and 4 positions adds 7.
// For an absent term the loop never starts, so entries stays 0 and the result is 0; a negative
// answer ends the loop and fails the check after it.
size_t ReadPositions(ZKS_INDEXDesc* index, const std::string& term) {
  ZKS_INDEXInfo info;
  const auto postings = OpenPostings(index, term, kObjectBlocks, info);
  size_t count = 0;
  ZKS_INDEXInvert block = {};
  int32_t entries = 0;
  while (postings && (entries = ZKF_SeekDBIndexInvert(postings.get(), 0, &block)) > 0) {
    for (uint32_t left = block.entryCount; left > 0; --left, ++block.entries) {
      const int32_t positions = ZKF_GetDBIndexAttribs(postings.get(), &block, 0);
      Require(positions >= 0, "read a term's positions");
      count += static_cast<size_t>(positions);
    }
  }
  Require(entries >= 0, "read a term's postings");
  return count;
}

}  // namespace

Engine::Engine(std::string folder) : folder_(std::move(folder)) {
  host_.config.memorySize = kCacheMegabytes;
  host_.AddDatabase(kDatabase, folder_).AddColumn("body", "DOCUMENT");
  // The peers write without syncs too, so a load compares the work and not the waits for the disk.
  const ZKS_MaintDBOption withoutSyncs = {.memoryMode = -1, .reuseFreeSpace = 1};
  Require(ZKF_SetDBMaintOption(&withoutSyncs) && ZKF_StartupLexicon(0), "start the engine");
}

// Members are destroyed only after this body, so the readers are closed by hand to go before the
// lexicon does.
Engine::~Engine() {
  CloseReaders();
  ZKF_CleanupLexicon();
}

void Engine::Create(const LoadOptions& options) {
  CloseReaders();
  std::filesystem::remove_all(folder_);
  std::filesystem::create_directories(folder_);
  // Compression is chosen here alone: Load uses only the copies and the parallel flag of its
  // options.
  host_.formats[host::kText].compress = options.compressed;
  host_.RefreshFormats();
  const ZKS_CreateDBColumn column = {.columnID = kBody, .typeName = "DOCUMENT", .frameText = "POS"};
  ZKS_CreateDB request = {kDatabase, folder_.c_str(), nullptr, 1, &column};
  Require(ZKF_CreateDB(&request), "create the database");
}

void Engine::Load(const std::string& taggedFile, const LoadOptions& options) {
  CloseReaders();
  // The list lies beside the folder, not in it, so Create does not remove it.
  const std::string list = folder_ + ".list";
  // The stream lives only as long as the loop, so the list is flushed and closed before the load
  // reads it. Eight copies are the same name on eight lines.
  for (std::ofstream names(list); const auto& name : Texts(options.copies, taggedFile)) names << name << '\n';
  const std::unique_ptr<S_ThreadFlow, Closer<Z_CloseThreadFlow>> flow(options.parallel ? Z_CreateThreadFlow(kFlowStages)
                                                                                       : nullptr);
  ZKS_LoadDBRec request = {.databaseID = kDatabase, .dataPath = list.c_str(), .isList = 1, .threadFlow = flow.get()};
  ZKS_MaintDBReport report;
  Require(ZKF_LoadDBRecords(&request, &report, 1, 0) > 0 && report.failedCount == 0 && report.errorCode == 0, "load");
}

void Engine::Optimize() {
  CloseReaders();
  ZKS_OptimizeDB request = {.databaseID = kDatabase};
  Require(ZKF_OptimizeDB(&request), "optimise");
}

void Engine::Insert(const std::string& text) {
  CloseReaders();
  // The length counts the closing NUL, so "abc" is stored as 4 bytes; Text takes that byte off
  // again.
  ZKS_DBColumn body = {
      .columnId = kBody, .length = static_cast<uint32_t>(text.size() + 1), .data = const_cast<char*>(text.c_str())};
  ZKS_InsertDBRec request = {.databaseID = kDatabase, .columns = &body};
  Require(ZKF_InsertDBRecord(&request, 1, 0) > 0, "insert");
}

ZKS_INDEXDesc* Engine::Index() {
  if (!index_) index_.reset(ZKF_OpenDBIndex(kDatabase, kBody, nullptr, nullptr, 0));
  Require(index_ != nullptr, "open the index");
  return index_.get();
}

ZKS_DATADesc* Engine::Data() {
  if (!data_) data_.reset(ZKF_OpenDBData(nullptr, kDatabase));
  Require(data_ != nullptr, "open the data");
  return data_.get();
}

void Engine::CloseReaders() {
  index_.reset();
  data_.reset();
}

std::vector<std::pair<std::string, uint32_t>> Engine::Terms() {
  std::vector<std::pair<std::string, uint32_t>> terms;
  ZKS_INDEXInfo info;
  const char* key = ZKF_FindDBIndexFirst(Index(), "", kFindPattern, &info);
  for (; key && *key; key = ZKF_FindDBIndexNext(Index(), &info)) terms.emplace_back(key, uint32_t{info.recordCount});
  return terms;
}

RecordIDs Engine::Find(const std::string& word) {
  RecordIDs ids;
  ReadRecords(Index(), word, ids);
  return ids;
}

// One identifier buffer serves all the terms, so its memory is reused from term to term.
size_t Engine::ReadPostings(const Texts& terms, bool withPositions) {
  RecordIDs ids;
  size_t count = 0;
  for (const std::string& term : terms)
    count += withPositions ? ReadPositions(Index(), term) : ReadRecords(Index(), term, ids);
  return count;
}

std::string_view Engine::Text(uint32_t id) {
  const ZKS_DATARecord* record = ZKF_GetDBDataRecord(Data(), id);
  Require(record && record->columnCount == 1, "fetch");
  return {record->columns[0].value, record->columns[0].length - 1};  // Less its NUL.
}

// Each view is used only for its size before the next fetch ends its life.
size_t Engine::Fetch(const RecordIDs& ids) {
  size_t bytes = 0;
  for (const uint32_t id : ids) bytes += Text(id).size();
  return bytes;
}

void Engine::UseSegmentDictionary(const std::string& source) {
  host_.AddDatabase(kDictionary, folder_).dict.dbType = kDBTypeSegment;
  Require(ZKF_CreateLexicon(kDictionary, source.c_str(), 0, nullptr, kCharsetUTF8) > 0, "make the dictionary");
  segmentDictionary_ = kDictionary;
  // With no records this only starts and frees the parser, so the first timed parse does not pay
  // for loading the dictionary.
  Parse({});  // Brings it into the cache.
}

size_t Engine::Parse(const Texts& records) {
  // A copy, so that the segment dictionary set here does not change the host's own settings.
  ZKS_WordParseEnv settings = host_.databases[kDatabase].dict.wordParse;
  settings.segmentId = segmentDictionary_;
  ZKS_LEXENV lexical = {};
  Require(ZKF_LexicalParseInit(&lexical, &settings), "start parsing");
  size_t count = 0;
  for (const std::string& record : records) {
    // One parser state serves every record, so its place in the text must be set anew each time.
    lexical.cursor = record.data();
    lexical.remaining = static_cast<uint32_t>(record.size());
    lexical.consumed = 0;
    ZKS_LEXTERM** terms = nullptr;
    const int parsed = ZKF_LexicalParse(&lexical, nullptr, &terms, nullptr);
    Require(parsed >= 0, "parse");
    count += static_cast<size_t>(parsed);
    ZKF_LexicalResultFree(nullptr, &terms);
  }
  ZKF_LexicalParseFree(&lexical);
  return count;
}

size_t RoundTripGzip(const Texts& records) {
  const qmv::ByteEncoderPtr encoder(qmv::OpenByteEncoder("GZIP"));
  const qmv::ByteDecoderPtr decoder(qmv::OpenByteDecoder("GZIP"));
  size_t total = 0;
  for (const std::string& record : records) {
    ZKS_MethodData data = {.size = static_cast<int32_t>(record.size()), .data = const_cast<char*>(record.data())};
    Require(qmv::EncodeBytes(encoder.get(), &data), "pack");
    // Takes the packed buffer before decoding puts another pointer into data; otherwise nothing
    // would free it.
    const qmv::MemPtr<void> packed(data.data);
    // Must also come before decoding, which sets the size back: a record of 1,000 bytes packed
    // into 400 adds 400 here, and must then unpack to 1,000.
    total += static_cast<size_t>(data.size);
    Require(qmv::DecodeBytes(decoder.get(), &data) && data.size == std::ssize(record), "unpack");
    Z_MemFree(data.data);
  }
  return total;
}

}  // namespace bench

// A text column's index with its trees and a lexical environment: values go in, and come out through the exports.
#pragma once

#include <gmock/gmock.h>

#include <set>

#include "fixtures/index_contents.h"
#include "fixtures/lexicons.h"
#include "fixtures/texts.h"
#include "foundation/settings.h"
#include "index/dbidxkit.h"
#include "lexparse/parse.h"
#include "terms/column_terms.h"

namespace qmv::test {

using Words = std::vector<uint32_t>;
using TermKeys = std::set<std::string>;

// Calls `visit(next)` for each term, in order.
template <typename Visit>
void Drain(ZKS_TermTree& tree, Visit visit) {
  // A failed sort leaves only this function, so the caller goes on with no term visited.
  ASSERT_TRUE(SortTermTree(tree));
  TermList next;
  while (NextTermList(tree, next) && !next.term.empty()) visit(next);
  // The loop also stops at an empty term, so the count shows whether anything was left in the
  // tree.
  EXPECT_EQ(tree.termCount, 0u);
}

inline TermKeys DrainKeys(ZKS_TermTree& tree) {
  TermKeys keys;
  Drain(tree, [&](const TermList& next) { keys.emplace(next.term); });
  return keys;
}

// From the 16-bit halves that a search gives, back to one word for each number.
inline Words JoinHalves(uint8_t frameCode, const std::vector<uint16_t>& halves) {
  const PositionLayout layout = LayoutOfCode(frameCode);
  Words words;
  for (size_t at = 0; at < halves.size();) {
    for (int i = 0; i < layout.shorts; ++i) words.push_back(halves.at(at++));
    // The low half comes first: {0x0002, 0x0001} becomes 0x10002. The high half is widened before
    // the shift, and `at` throws when the halves end inside a frame.
    for (int i = 0; i < layout.longs; ++i, at += 2) words.push_back(halves.at(at) | uint32_t{halves.at(at + 1)} << 16);
  }
  return words;
}

// Extract gathers terms and features in two trees, Merge moves them into the index files and
// saves, and Read and ReadFeature look at what was saved. A text that is extracted but not merged
// does not show in the reads.
struct TextIndex {
  using Postings = std::map<uint32_t, Words>;

  explicit TextIndex(const std::string& frame, uint8_t structure = kStructurePacked, uint32_t charset = kCharsetUTF8)
      : database(host.AddDatabase(1, dir.path(), charset)), column(database.AddColumn("text", "DOCUMENT")) {
    SetSettings({.flushIndexToDisk = 0});
    // Rows have no mode of their own: they start as packed files, in mode 1, and the loop below
    // changes them.
    database.dict.invertMode = structure == kStructurePlain ? 0 : structure == kStructureCoded ? 2 : 1;
    EXPECT_TRUE(CreateIndexFiles({1, 1, dir.path().c_str()}, FileVariant::kLive, {"DOCUMENT", frame.c_str()}));
    // Only for rows, the first four bytes of each file become the float 5.0. This must be done
    // before the handle is opened, since the format is taken from the open index and checked
    // against `structure`.
    for (const std::string& name : structure == kStructureRows ? dir.List() : std::vector<std::string>()) {
      std::string bytes = dir.Read(name);
      StoreLE<float>(bytes.data(), 5.0F);
      dir.Write(name, bytes);
    }
    index = OpenKeyIndexHandle(1, 1, dir.path(), IndexAccess::kWriter);
    terms.format = GetListFormat(*index);
    EXPECT_EQ(terms.format.structure, structure);
  }
  ~TextIndex() { SetSettings({}); }

  ZKS_LEXENV& Lexical() {
    // The environment is set up at the first use, so a test can still change
    // `database.dict.wordParse` before that.
    if (lexical.sign == 0) {
      EXPECT_TRUE(ZKF_LexicalParseInit(&lexical, &database.dict.wordParse));
    }
    return lexical;
  }

  ZKS_TermSource Source(std::string_view text) {
    return {.text = text, .index = index.get(), .post = AddWeightedTerm, .tree = &terms, .featureTree = &features};
  }

  // As the next record.
  bool Extract(const std::string& text, TermExtractor extract = ParseColumnTerms) {
    // Both trees get the same number, so a term and a feature of one text belong to one record.
    // The number is used up even if the extraction fails.
    features.currentRecord = ++terms.currentRecord;
    return extract(Lexical(), Source(text), &column);
  }

  // The keys of the terms and of the features, as a removal gathers them.
  std::pair<TermKeys, TermKeys> CountOnly(const std::string& text, TermExtractor extract = ParseColumnTerms) {
    ZKS_TermTree counted, countedFeatures;
    // The local trees keep the gathered terms and the record number untouched.
    const ZKS_TermSource source = {text, false, true, index.get(), AddTermOccurrence, &counted, &countedFeatures};
    EXPECT_TRUE(extract(Lexical(), source, &column));
    return {DrainKeys(counted), DrainKeys(countedFeatures)};
  }

  // This empties both trees, so a later Merge has nothing of them to add.
  std::pair<TermKeys, TermKeys> GatheredKeys() { return {DrainKeys(terms), DrainKeys(features)}; }

  void Merge() {
    const auto merge = [](ZKS_TermTree& tree, ZKS_IndexHandle& into) {
      // The auxiliary index may have another structure than the main one, so each tree takes that
      // of its target.
      tree.format.structure = GetPostingsStructure(into);
      Drain(tree, [&](const TermList& next) { EXPECT_TRUE(AddIndexKey(into, next.term.data(), next.list)); });
    };
    merge(terms, *index);
    if (features.termCount != 0) merge(features, *index->aux);
    EXPECT_TRUE(SaveIndexHandle(*index));
  }

  std::map<std::string, Postings> Read() {
    std::map<std::string, Postings> keys;
    for (const auto& [key, records] : IndexedPositions(1, 1)) {
      // A key without records is left out of the result.
      for (const auto& [id, halves] : records) keys[key][id] = JoinHalves(terms.format.frameCode, halves);
    }
    return keys;
  }

  // Pairs of an occurrence number and a value.
  static Postings ReadFeature(ZKS_INDEXDesc* desc, FeatureRanks ranks) {
    const IndexObjectPtr object(ZKF_ObjectDBIndexLimit(desc, nullptr, ranks.element, ranks.feature, nullptr));
    std::map<uint32_t, std::vector<uint16_t>> records;
    for (ZKS_INDEXInvert block = {}; ZKF_SeekDBIndexInvert(object.get(), 0, &block) > 0;)
      ReadBlockPositions(object.get(), block, records);
    Postings postings;
    // Joining waits until the blocks are read, and uses the auxiliary frame, not that of the
    // terms.
    for (const auto& [id, halves] : records) postings[id] = JoinHalves(kFrameAuxiliary, halves);
    return postings;
  }

  static IndexDescPtr OpenSearch() { return IndexDescPtr(ZKF_OpenDBIndex(1, 1, nullptr, nullptr, 0)); }

  // The order of the members matters: the database is added with the path of `dir` and lives in
  // `host`, so both must be made before the two references.
  TempDir dir;
  host::MemoryHost host;
  Lexicons lexicons{host};
  host::Database& database;
  ZKS_ColumnDict& column;
  IndexPtr index;
  OwnedLexEnv lexical;
  ZKS_TermTree terms, features;
};

inline std::string FrameElement(const std::string& name, const std::string& more = "") {
  return "<Element><Name>" + name + "</Name>" + more + "</Element>";
}

inline std::string Holoindex(const std::string& structure, const std::string& elements) {
  return "<Holoindex Structure=" + structure + " Sensitive=FALSE>" + elements + "</Holoindex>";
}

// A different word for each number.
inline std::string NthWord(uint32_t number) {
  // The lowest digit comes first: 0 gives "w", 1 gives "wb" and 26 gives "wab". The last letter
  // after the "w" is never "a", so no two numbers share a word.
  std::string word = "w";
  for (; number != 0; number /= 26) word += static_cast<char>('a' + number % 26);
  return word;
}

}  // namespace qmv::test

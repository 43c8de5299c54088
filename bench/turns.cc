// Each turn touches only its own side: the engine's turns make no peer, a peer's turn makes no engine. A turn that
// reads warms its caches with passes of its work and then times passes (see MedianWarmPass), and answers the
// seconds of a pass and what it read; a load is the whole of its process's timed work, from a database made anew.

#include "turns.h"

#include <zunkit/file.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string_view>

#include "engine.h"
#include "peers.h"
#include "worker.h"

namespace bench {
namespace {

constexpr size_t kInserts = 200, kFetches = 50'000, kCommonest = 1000, kLookupStride = 20;
constexpr uint32_t kSeed = 1;  // Of the random orders, the same for each contestant.

// Where a turn finds the prepared texts and the databases.
struct Place {
  std::string folder;
  std::string Path(const std::string& name) const { return folder + "/" + name; }
  std::string Engine() const { return Path("engine"); }
  std::string Fts5() const { return Path("fts5.db"); }
  std::string Xapian() const { return Path("xapian"); }
  std::string Tagged() const { return Path("english.tagged"); }
  std::string English() const { return Path("english.txt"); }
};

using Arguments = std::vector<std::string>;
using Numbers = std::vector<double>;

Texts ReadLines(const std::string& path) {
  Texts lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  Require(!lines.empty(), path.c_str());
  return lines;
}

template <typename Items>
void WriteLines(const std::string& path, const Items& items) {
  std::ofstream file(path);
  for (const auto& item : items) file << item << '\n';
  Require(file.flush().good(), path.c_str());
}

RecordIDs ReadRecordIDs(const std::string& path) {
  RecordIDs ids;
  for (const std::string& line : ReadLines(path)) ids.push_back(static_cast<uint32_t>(std::stoul(line)));
  return ids;
}

double Megabytes(const std::string& path) {
  double bytes = 0;
  for (const auto& file : std::filesystem::directory_iterator(path)) bytes += static_cast<double>(file.file_size());
  return bytes / kMegabyte;
}

// The high-water mark of this process's own memory. The counts of getrusage would take in the bench's that started
// it, which a new program inherits.
double PeakMegabytes() {
  constexpr std::string_view kField = "VmHWM:";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(kField)) return std::stod(line.substr(kField.size())) / 1024;
  Require(false, "read the peak of memory");
  return 0;
}

// The median warm pass of the work (see MedianWarmPass), and what the work counted.
template <typename Work>
Numbers WarmThenTime(Work work) {
  size_t count = 0;
  const double seconds = MedianWarmPass([&] { return Seconds([&] { count = work(); }); });
  return {seconds, static_cast<double>(count)};
}

LoadOptions LoadKind(const std::string& kind) {
  if (kind == "flow") return {.parallel = true};
  if (kind == "gzip") return {.compressed = true};
  Require(kind == "plain", "a kind of load");
  return {};
}

double LoadSeconds(Engine& engine, const Place& place, const LoadOptions& options) {
  engine.Create(options);
  return Seconds([&] { engine.Load(place.Tagged(), options); });
}

// The large load is the process's first work, while it holds nothing else.
Numbers Peak(const Place& place, const Arguments&) {
  Engine engine(place.Engine());
  LoadSeconds(engine, place, {.copies = kGrowth});
  return {PeakMegabytes()};
}

Numbers Load(const Place& place, const Arguments& arguments) {
  Engine engine(place.Engine());
  return {LoadSeconds(engine, place, LoadKind(arguments.at(0)))};
}

// Records spread over the corpus, the same in every turn.
Texts InsertedTexts(const Place& place) {
  const Texts english = ReadLines(place.English());
  Texts inserted;
  for (size_t i = 0; i < kInserts; ++i) inserted.push_back(english[i * english.size() / kInserts]);
  return inserted;
}

// A load of so many copies of the corpus, and then the same inserts; their seconds.
Numbers Grow(const Place& place, const Arguments& arguments) {
  Engine engine(place.Engine());
  const double load = LoadSeconds(engine, place, {.copies = std::stoi(arguments.at(0))});
  const Texts inserted = InsertedTexts(place);
  const auto insert = [&] {
    for (const std::string& text : inserted) engine.Insert(text);
  };
  return {load, Seconds(insert)};
}

// FTS5 is handed the lines of the plain text as they are read.
Numbers LoadFts5(const Place& place, const Arguments&) {
  Fts5 fts5(place.Fts5());
  fts5.Create();
  return {Seconds([&] { fts5.Load(ReadLines(place.English())); })};
}

Numbers LoadXapian(const Place& place, const Arguments&) {
  XapianIndex xapian(place.Xapian());
  const Texts english = ReadLines(place.English());
  return {Seconds([&] { xapian.Load(english); })};
}

// How many things one side read for a term that the other did not, and how many it read.
size_t Apart(const RecordIDs& ours, const RecordIDs& theirs) {
  RecordIDs differing;
  std::ranges::set_symmetric_difference(ours, theirs, std::back_inserter(differing));
  return differing.size();
}
size_t Apart(size_t ours, size_t theirs) { return std::max(ours, theirs) - std::min(ours, theirs); }
size_t Amount(const RecordIDs& ids) { return ids.size(); }
size_t Amount(size_t count) { return count; }

// What each side reads for each term (its identifiers, or the number of its positions), compared whole.
template <typename Ours, typename Theirs>
void RequireSameForTerms(const Texts& terms, const char* what, Ours ours, Theirs theirs) {
  size_t differingTerms = 0, differingRead = 0, read = 0;
  for (const std::string& term : terms) {
    const auto ourRead = ours(term);
    const auto theirRead = theirs(term);
    differingTerms += ourRead != theirRead;
    differingRead += Apart(ourRead, theirRead);
    read += Amount(theirRead);
  }
  std::printf("    %s: %zu of %zu terms differ, by %zu of %zu read\n", what, differingTerms, terms.size(),
              differingRead, read);
  Require(differingTerms <= terms.size() / kDifferingTermsShare && differingRead <= read / kDifferingReadShare, what);
}

struct Lists {
  Texts keyOrder, randomOrder, commonest;
};

// Every 20th of the engine's terms, in key order and shuffled, and its commonest terms.
Lists ListTerms(Engine& engine) {
  auto terms = engine.Terms();
  // Only we index punctuation.
  std::erase_if(terms, [](const auto& term) { return !std::isalnum(static_cast<unsigned char>(term.first[0])); });
  Lists lists;
  for (size_t i = 0; i < terms.size(); i += kLookupStride) lists.keyOrder.push_back(terms[i].first);
  lists.randomOrder = lists.keyOrder;
  std::ranges::shuffle(lists.randomOrder, std::mt19937(kSeed));
  std::ranges::stable_sort(terms, std::greater(), [](const auto& term) { return term.second; });
  for (size_t i = 0; i < std::min(terms.size(), kCommonest); ++i) lists.commonest.push_back(terms[i].first);
  return lists;
}

// Writes the lists that the reading turns share, and checks, untimed and in one process, that the engine and its
// peers find the same for them: the text of every record of the corpus, the records of a few common words in each
// peer, where the tokenisers' differences fall on a few records, every listed term's identifiers, and the commonest
// terms' positions. It also checks that FTS5's page cache is the size of the engine's read cache.
Numbers Agree(const Place& place, const Arguments&) {
  Engine engine(place.Engine());
  Fts5 fts5(place.Fts5());
  XapianIndex xapian(place.Xapian());
  const Lists lists = ListTerms(engine);
  WriteLines(place.Path(kKeyOrderTerms), lists.keyOrder);
  WriteLines(place.Path(kRandomOrderTerms), lists.randomOrder);
  WriteLines(place.Path(kCommonestTerms), lists.commonest);
  const size_t records = ReadLines(place.English()).size();
  std::mt19937 random(kSeed);
  RecordIDs fetched(kFetches);
  for (uint32_t& id : fetched) id = 1 + random() % records;
  WriteLines(place.Path(kFetchedRecords), fetched);
  for (uint32_t id = 1; id <= records; ++id)
    Require(engine.Text(id) == fts5.Text(id), "the engines fetch the same texts");
  // The data descriptor that fetched them has set the read cache's bound from the host's memory.
  Require(Z_GetReadCacheLimit() == uint64_t{kReadCacheMegabytes} << kMegabyteShift,
          "FTS5's page cache as large as the engine's read cache");

  for (const char* word : {"water", "which", "the", "animal"}) {
    const RecordIDs ours = engine.Find(word);
    for (const RecordIDs& theirs : {fts5.Find(word), xapian.Find(word)})
      Require(Apart(ours, theirs) <= 1 + theirs.size() / kDifferingReadShare, "the engines find the same records");
  }
  RequireSameForTerms(
      lists.keyOrder, "the same identifiers", [&](const std::string& term) { return engine.Find(term); },
      [&](const std::string& term) { return xapian.Find(term); });
  RequireSameForTerms(
      lists.commonest, "the same positions", [&](const std::string& term) { return engine.ReadPostings({term}, true); },
      [&](const std::string& term) { return fts5.CountPositions(term); });
  return {static_cast<double>(lists.keyOrder.size())};
}

// The median warm pass of the work over what the turn's file lists, read by `read` (the terms, or the records' IDs).
template <typename Read, typename Work>
Numbers WarmThenTimeOver(const Place& place, const Arguments& arguments, Read read, Work work) {
  const auto listed = read(place.Path(arguments.at(0)));
  return WarmThenTime([&] { return work(listed); });
}

// Each term is looked up and all its identifiers read, or all its positions.
Numbers Lookups(const Place& place, const Arguments& arguments) {
  Engine engine(place.Engine());
  return WarmThenTimeOver(place, arguments, ReadLines,
                          [&](const Texts& terms) { return engine.ReadPostings(terms, false); });
}
Numbers LookupsXapian(const Place& place, const Arguments& arguments) {
  XapianIndex xapian(place.Xapian());
  return WarmThenTimeOver(place, arguments, ReadLines,
                          [&](const Texts& terms) { return xapian.ReadIdentifiers(terms); });
}
Numbers Positions(const Place& place, const Arguments& arguments) {
  Engine engine(place.Engine());
  return WarmThenTimeOver(place, arguments, ReadLines,
                          [&](const Texts& terms) { return engine.ReadPostings(terms, true); });
}
Numbers PositionsFts5(const Place& place, const Arguments& arguments) {
  Fts5 fts5(place.Fts5());
  return WarmThenTimeOver(place, arguments, ReadLines, [&](const Texts& terms) { return fts5.CountPositions(terms); });
}

// The records' bytes fetched.
Numbers Fetch(const Place& place, const Arguments& arguments) {
  Engine engine(place.Engine());
  return WarmThenTimeOver(place, arguments, ReadRecordIDs, [&](const RecordIDs& ids) { return engine.Fetch(ids); });
}
Numbers FetchFts5(const Place& place, const Arguments& arguments) {
  Fts5 fts5(place.Fts5());
  return WarmThenTimeOver(place, arguments, ReadRecordIDs, [&](const RecordIDs& ids) { return fts5.Fetch(ids); });
}

// Optimised, with plain text, and then the engine with GZIP text: the megabytes of the engine's plain files, its
// GZIP files, and FTS5's file.
Numbers Disk(const Place& place, const Arguments&) {
  Engine engine(place.Engine());
  Fts5 fts5(place.Fts5());
  engine.Optimize();
  fts5.Optimize();
  const double plain = Megabytes(place.Engine()), theirs = fts5.Megabytes();
  engine.Create({.compressed = true});
  engine.Load(place.Tagged(), {.compressed = true});
  engine.Optimize();
  return {plain, Megabytes(place.Engine()), theirs};
}

Numbers Parse(const Place& place, const Arguments&) {
  Engine engine(place.Engine());
  const Texts english = ReadLines(place.English());
  return WarmThenTime([&] { return engine.Parse(english); });
}
Numbers Tokenize(const Place& place, const Arguments&) {
  Fts5 fts5(place.Fts5());
  const Texts english = ReadLines(place.English());
  return WarmThenTime([&] { return fts5.Tokenize(english); });
}
Numbers Gzip(const Place& place, const Arguments&) {
  const Texts english = ReadLines(place.English());
  return WarmThenTime([&] { return RoundTripGzip(english); });
}
Numbers Zlib(const Place& place, const Arguments&) {
  const Texts english = ReadLines(place.English());
  return WarmThenTime([&] { return RoundTripZlib(english); });
}

// Cut by jieba's own dictionary, as the Rust jieba cuts, without guessing at words outside it.
Numbers Segment(const Place& place, const Arguments&) {
  Engine engine(place.Engine());
  engine.UseSegmentDictionary(place.Path("words.txt"));
  const Texts chinese = ReadLines(place.Path("chinese.txt"));
  return WarmThenTime([&] { return engine.Parse(chinese); });
}

using TurnWork = Numbers (*)(const Place&, const Arguments&);

const std::map<std::string_view, TurnWork> kTurns = {
    {"peak", Peak},
    {"load", Load},
    {"grow", Grow},
    {"fts5-load", LoadFts5},
    {"xapian-load", LoadXapian},
    {"agree", Agree},
    {"lookups", Lookups},
    {"xapian-lookups", LookupsXapian},
    {"positions", Positions},
    {"fts5-positions", PositionsFts5},
    {"fetch", Fetch},
    {"fts5-fetch", FetchFts5},
    {"disk", Disk},
    {"parse", Parse},
    {"fts5-tokenize", Tokenize},
    {"gzip", Gzip},
    {"zlib", Zlib},
    {"segment", Segment},
};

}  // namespace

int RunTurnHere(int argc, char** argv) {
  constexpr int kFirstArgument = 4;  // bench --turn FOLDER NAME ...
  EndWithTheBench();
  Require(argc >= kFirstArgument, "usage: bench --turn FOLDER NAME [ARGUMENTS]");
  const auto turn = kTurns.find(argv[kFirstArgument - 1]);
  Require(turn != kTurns.end(), "a turn of that name");
  Answer(turn->second({argv[kFirstArgument - 2]}, Arguments(argv + kFirstArgument, argv + argc)));
  std::fflush(stdout);
  return 0;
}

}  // namespace bench

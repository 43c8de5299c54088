// Measures the engine beside SQLite FTS5, Xapian, the Rust jieba and zlib, on the texts that prepare.py has put into a
// folder, and prints each figure as a line "name value".
//
//   bench FOLDER JIEBA_SCRIPT
//
// A figure "_vs_" sets the engine beside a peer that does the same work, alternating the two within one run; the
// other figures are the engine's alone, where no peer does that work.

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "engine.h"
#include "peers.h"

namespace bench {
namespace {

constexpr int kGrowth = 8;
constexpr size_t kInserts = 200, kFetches = 50'000, kCommonestTerms = 1000, kLookupStride = 20;
constexpr uint32_t kSeed = 1;  // Of the random orders, the same for each contestant.

struct Figure {
  const char* name;
  double value;
  std::string unmeasured = {};  // Why it could not be measured; then its value means nothing.
};

struct Bench {
  std::string folder, jiebaScript;
  Engine engine{folder + "/engine"};
  Fts5 fts5{folder + "/fts5.db"};
  XapianIndex xapian{folder + "/xapian"};
  std::string tagged = folder + "/english.tagged";
  Texts english = {};
  std::vector<Figure> compared = {}, alone = {};

  // Notes the median ratio of two turns that alternate (see Alternate) as the figure `name`.
  template <typename OurTurn, typename TheirTurn>
  void Compare(const char* name, const char* what, const char* peer, OurTurn ours, TheirTurn theirs) {
    compared.push_back({name, Alternate(what, peer, ours, theirs).ratio});
  }
  // The same for two pieces of work that need nothing prepared, each timed whole.
  template <typename OurWork, typename TheirWork>
  void CompareWork(const char* name, const char* what, const char* peer, OurWork ours, TheirWork theirs) {
    Compare(
        name, what, peer, [&] { return Seconds(ours); }, [&] { return Seconds(theirs); });
  }

  double LoadSeconds(const LoadOptions& options) {
    engine.Create(options);
    return Seconds([&] { engine.Load(tagged, options); });
  }
  double InsertSeconds() {
    return Seconds([&] {
      for (size_t i = 0; i < kInserts; ++i) engine.Insert(english[i * english.size() / kInserts]);
    });
  }
};

Texts ReadLines(const std::string& path) {
  Texts lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  Require(!lines.empty(), path.c_str());
  return lines;
}

double Megabytes(const std::string& path) {
  double bytes = 0;
  for (const auto& file : std::filesystem::directory_iterator(path)) bytes += static_cast<double>(file.file_size());
  return bytes / kMegabyte;
}

// The tokenisers part on apostrophes, points and hyphens, and on numbers with a point, so a few terms may differ
// between the engine and a peer, each by a few of what it reads. More than one term in so many, or more than one
// thing read in so many, means that the two do different work.
constexpr size_t kDifferingTermsShare = 20, kDifferingReadShare = 20;

// Two counts of the same things, which those few terms may make differ a little.
void RequireClose(size_t ours, size_t theirs, const char* what) {
  std::printf("    %s: %zu; the peer %zu\n", what, ours, theirs);
  Require(std::max(ours, theirs) - std::min(ours, theirs) <= 1 + theirs / kDifferingReadShare, what);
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

// What each side reads for each term (its identifiers, or the number of its positions), compared whole, untimed.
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

// The large load comes first, while the process holds nothing else. Then each round loads 8 times the corpus and
// the corpus, each followed by the same inserts.
void MeasureGrowth(Bench& bench) {
  bench.engine.Create({});
  bench.engine.Load(bench.tagged, {.copies = kGrowth});
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  bench.alone.push_back({"load_peak_mb", static_cast<double>(usage.ru_maxrss) / 1024});

  bench.english = ReadLines(bench.folder + "/english.txt");
  std::vector<double> largeInserts, smallInserts;
  const Comparison loads = Alternate(
      "load 8 times the corpus, an eighth of it", "the corpus",
      [&] {
        const double seconds = bench.LoadSeconds({.copies = kGrowth});
        largeInserts.push_back(bench.InsertSeconds());
        return seconds / kGrowth;
      },
      [&] {
        const double seconds = bench.LoadSeconds({});
        smallInserts.push_back(bench.InsertSeconds());
        return seconds;
      });
  bench.alone.push_back({"load_growth", loads.ratio});
  // The first of each is the uncounted round's.
  bench.alone.push_back({"insert_growth", MedianRatio({largeInserts.begin() + 1, largeInserts.end()},
                                                      {smallInserts.begin() + 1, smallInserts.end()})});
}

// Leaves the engine and FTS5 with the corpus loaded on one thread, plain.
void MeasureLoads(Bench& bench) {
  // Each makes its database anew untimed, and is then timed from its text file to the committed index: the engine's
  // loader reads the tagged file, and FTS5 is handed the lines of the plain one as they are read.
  const auto plain = [&] { return bench.LoadSeconds({}); };
  bench.Compare("load_serial_vs_fts5", "load, one thread, plain text", "FTS5", plain, [&] {
    bench.fts5.Create();
    return Seconds([&] { bench.fts5.Load(ReadLines(bench.folder + "/english.txt")); });
  });
  const auto flow = [&] { return bench.LoadSeconds({.parallel = true}); };
  bench.alone.push_back(
      {"parallel_speedup", 1 / Alternate("load over a thread flow", "one thread", flow, plain).ratio});
  const auto gzip = [&] { return bench.LoadSeconds({.compressed = true}); };
  bench.alone.push_back({"load_gzip_over_plain", Alternate("load, GZIP text", "plain text", gzip, plain).ratio});
  std::printf("  %-44s %10.4f s\n", "Xapian: load, once", Seconds([&] { bench.xapian.Load(bench.english); }));
}

// The records of a few common words, in each peer, where the tokenisers' differences fall on a few records.
void CheckAgreement(Bench& bench) {
  for (const char* word : {"water", "which", "the", "animal"}) {
    const RecordIDs ours = bench.engine.Find(word);
    for (const RecordIDs& theirs : {bench.fts5.Find(word), bench.xapian.Find(word)})
      Require(Apart(ours, theirs) <= 1 + theirs.size() / kDifferingReadShare, "the engines find the same records");
  }
}

// On the indexes as the loads left them. Each term is looked up and all its identifiers read.
void MeasureLookups(Bench& bench) {
  auto terms = bench.engine.Terms();
  // Only we index punctuation.
  std::erase_if(terms, [](const auto& term) { return !std::isalnum(static_cast<unsigned char>(term.first[0])); });
  Texts keyOrder;
  for (size_t i = 0; i < terms.size(); i += kLookupStride) keyOrder.push_back(terms[i].first);
  Texts randomOrder = keyOrder;
  std::ranges::shuffle(randomOrder, std::mt19937(kSeed));

  const auto compare = [&](const char* name, const char* what, const Texts& wanted) {
    size_t ours = 0, theirs = 0;
    bench.CompareWork(
        name, what, "Xapian", [&] { ours = bench.engine.ReadPostings(wanted, false); },
        [&] { theirs = bench.xapian.ReadIdentifiers(wanted); });
    RequireClose(ours, theirs, "identifiers read");
  };
  RequireSameForTerms(
      keyOrder, "the same identifiers", [&](const std::string& term) { return bench.engine.Find(term); },
      [&](const std::string& term) { return bench.xapian.Find(term); });
  compare("lookup_random_vs_xapian", "look up every 20th term, random order", randomOrder);
  compare("lookup_keyorder_vs_xapian", "the same in key order", keyOrder);

  std::ranges::stable_sort(terms, std::greater(), [](const auto& term) { return term.second; });
  Texts commonest;
  for (size_t i = 0; i < std::min(terms.size(), kCommonestTerms); ++i) commonest.push_back(terms[i].first);
  size_t ours = 0, theirs = 0;
  bench.CompareWork(
      "positions_vs_fts5", "all positions of the commonest terms", "FTS5",
      [&] { ours = bench.engine.ReadPostings(commonest, true); },
      [&] { theirs = bench.fts5.CountPositions(commonest); });
  RequireClose(ours, theirs, "positions read");
  RequireSameForTerms(
      commonest, "the same positions", [&](const std::string& term) { return bench.engine.ReadPostings({term}, true); },
      [&](const std::string& term) { return bench.fts5.CountPositions(term); });
}

void MeasureFetches(Bench& bench) {
  std::mt19937 random(kSeed);
  RecordIDs ids(kFetches);
  for (uint32_t& id : ids) id = 1 + random() % bench.english.size();
  size_t ourBytes = 0, theirBytes = 0;
  bench.CompareWork(
      "fetch_vs_fts5", "fetch 50,000 random records", "FTS5", [&] { ourBytes = bench.engine.Fetch(ids); },
      [&] { theirBytes = bench.fts5.Fetch(ids); });
  Require(ourBytes == theirBytes, "the engines fetch the same texts");
}

// Optimised, with plain text, and then the engine with GZIP text.
void MeasureDisk(Bench& bench) {
  bench.engine.Optimize();
  bench.fts5.Optimize();
  const double plain = Megabytes(bench.folder + "/engine"), theirs = bench.fts5.Megabytes();
  bench.engine.Create({.compressed = true});
  bench.engine.Load(bench.tagged, {.compressed = true});
  bench.engine.Optimize();
  const double gzip = Megabytes(bench.folder + "/engine");
  std::printf("  on disk, optimised: %.1f MB plain, %.1f MB GZIP; FTS5 %.1f MB\n", plain, gzip, theirs);
  bench.compared.push_back({"disk_plain_vs_fts5", plain / theirs});
  bench.alone.push_back({"disk_gzip_over_plain", gzip / plain});
}

// Both cut by jieba's own dictionary, and neither guesses at words outside it.
void MeasureSegmentation(Bench& bench) {
  const std::string texts = bench.folder + "/chinese.txt";
  RustJieba jieba(bench.jiebaScript, bench.folder + "/jieba.dict", texts);
  if (!jieba.Failure().empty()) {
    std::fprintf(stderr, "segment_vs_jieba is not measured: %s\n", jieba.Failure().c_str());
    bench.compared.push_back({"segment_vs_jieba", 0, jieba.Failure()});
    return;
  }
  const Texts chinese = ReadLines(texts);
  bench.engine.UseSegmentDictionary(bench.folder + "/words.txt");
  size_t ours = 0;
  bench.Compare(
      "segment_vs_jieba", "cut the Chinese text into words", "the Rust jieba",
      [&] { return Seconds([&] { ours = bench.engine.Parse(chinese); }); }, [&] { return jieba.Cut(); });
  if (!jieba.Failure().empty()) {
    std::fprintf(stderr, "segment_vs_jieba is not measured: %s\n", jieba.Failure().c_str());
    bench.compared.back().unmeasured = jieba.Failure();
    return;
  }
  std::printf("    terms: %zu; words %zu\n", ours, jieba.words());
}

void MeasureText(Bench& bench) {
  size_t ours = 0, theirs = 0;
  bench.CompareWork(
      "parse_vs_fts5", "cut the English text into terms", "FTS5's tokenizer",
      [&] { ours = bench.engine.Parse(bench.english); }, [&] { theirs = bench.fts5.Tokenize(bench.english); });
  std::printf("    terms: %zu; tokens %zu\n", ours, theirs);
  bench.CompareWork(
      "gzip_vs_zlib", "pack and unpack each record", "zlib at level 9", [&] { ours = RoundTripGzip(bench.english); },
      [&] { theirs = RoundTripZlib(bench.english); });
  std::printf("    packed: %zu bytes; zlib %zu\n", ours, theirs);
  MeasureSegmentation(bench);
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  Require(argc == 3, "usage: bench FOLDER JIEBA_SCRIPT");
  Bench bench = {std::filesystem::absolute(argv[1]), argv[2]};
  std::printf("Medians of %d rounds, each the engine and then its peer\n", kRounds);
  for (const auto measure :
       {MeasureGrowth, MeasureLoads, CheckAgreement, MeasureLookups, MeasureFetches, MeasureDisk, MeasureText})
    measure(bench);
  std::puts("");
  for (const auto* figures : {&bench.compared, &bench.alone}) {
    for (const Figure& figure : *figures) {
      if (figure.unmeasured.empty())
        std::printf("%s %.3f\n", figure.name, figure.value);
      else
        std::printf("%s not measured: %s\n", figure.name, figure.unmeasured.c_str());
    }
  }
}

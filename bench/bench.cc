// Measures the engine beside SQLite FTS5, Xapian, jieba and zlib, on the texts that prepare.py has put into a folder.
//
//   bench FOLDER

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

struct Bench {
  std::string folder;
  Engine engine{folder + "/engine"};
  std::string tagged = folder + "/english.tagged", fts5 = folder + "/fts5.db", xapian = folder + "/xapian";
  Texts english = {};
  std::vector<std::pair<const char*, double>> figures = {};

  void Note(const char* name, double value) { figures.emplace_back(name, value); }
  double TimeLoad(const char* what, LoadOptions options) {
    return MedianSeconds(
        what, [&] { engine.Load(tagged, options); }, [&] { engine.Create(options); });
  }
  double TimeInserts(const char* what) {
    return MedianSeconds(what, [&] {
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
  return bytes / (1 << 20);
}

// The large load comes first, while the process holds nothing else.
void MeasureGrowth(Bench& bench) {
  const double largeLoad = bench.TimeLoad("load 8 times the corpus", {.copies = kGrowth});
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  bench.Note("load_peak_mb", static_cast<double>(usage.ru_maxrss) / 1024);
  bench.english = ReadLines(bench.folder + "/english.txt");
  const double largeInserts = bench.TimeInserts("200 inserts into that");
  bench.Note("load_growth", largeLoad / kGrowth / bench.TimeLoad("load the corpus", {}));
  bench.Note("insert_growth", largeInserts / bench.TimeInserts("200 inserts into that"));
}

// Leaves all three with the corpus loaded.
void MeasureLoads(Bench& bench) {
  const double fts5 = MedianSeconds(
      "FTS5: load", [&] { LoadFts5(bench.fts5, bench.english); }, [&] { std::filesystem::remove(bench.fts5); });
  const double xapian = MedianSeconds("Xapian: load", [&] { LoadXapian(bench.xapian, bench.english); });
  bench.Note("load_gzip_vs_xapian", bench.TimeLoad("load, GZIP text", {.compressed = true}) / xapian);

  bench.engine.Optimize();
  OptimizeFts5(bench.fts5);
  const double ours = Megabytes(bench.folder + "/engine"),
               theirs = static_cast<double>(std::filesystem::file_size(bench.fts5)) / (1 << 20);
  std::printf("  on disk: %.1f MB; FTS5 %.1f MB; Xapian %.1f MB\n", ours, theirs, Megabytes(bench.xapian));
  bench.Note("disk_vs_fts5", ours / theirs);

  const double parallel = bench.TimeLoad("load over a thread flow", {.parallel = true});
  const double serial = bench.TimeLoad("load on one thread", {});
  bench.Note("load_serial_vs_fts5", serial / fts5);
  bench.Note("load_parallel_vs_fts5", parallel / fts5);
  bench.Note("parallel_speedup", serial / parallel);
}

// The tokenisers differ on apostrophes, points and hyphens, so a few records may.
void CheckAgreement(Bench& bench) {
  for (const char* word : {"water", "which", "the", "animal"}) {
    const RecordIDs ours = bench.engine.Find(word);
    for (const RecordIDs& theirs : {FindInFts5(bench.fts5, word), FindInXapian(bench.xapian, word)}) {
      RecordIDs differing;
      std::ranges::set_symmetric_difference(ours, theirs, std::back_inserter(differing));
      Require(differing.size() <= 1 + theirs.size() / 20, "the engines find the same records");
    }
  }
}

// On the indexes as the loads left them.
void MeasureSearches(Bench& bench) {
  auto terms = bench.engine.Terms();
  // Only we index punctuation.
  std::erase_if(terms, [](const auto& term) { return !std::isalnum(static_cast<unsigned char>(term.first[0])); });
  Texts sample, commonest;
  for (size_t i = 0; i < terms.size(); i += kLookupStride) sample.push_back(terms[i].first);
  std::ranges::stable_sort(terms, std::greater(), [](const auto& term) { return term.second; });
  for (size_t i = 0; i < std::min(terms.size(), kCommonestTerms); ++i) commonest.push_back(terms[i].first);

  const auto compare = [&](const char* what, const char* theirs, const Texts& wanted, bool withPositions) {
    size_t ourCount = 0, theirCount = 0;
    const double ours = MedianSeconds(what, [&] { ourCount = bench.engine.ReadPostings(wanted, withPositions); });
    const double ratio =
        ours / MedianSeconds(theirs, [&] { theirCount = ReadXapianPostings(bench.xapian, wanted, withPositions); });
    std::printf("    %zu terms: %zu read; Xapian %zu\n", wanted.size(), ourCount, theirCount);
    return ratio;
  };
  bench.Note("lookup_vs_xapian", compare("look up every 20th term", "Xapian: the same", sample, false));
  bench.Note("positions_vs_xapian", compare("positions of the commonest terms", "Xapian: the same", commonest, true));
}

void MeasureFetches(Bench& bench) {
  std::mt19937 random(1);
  RecordIDs ids(kFetches);
  for (uint32_t& id : ids) id = 1 + random() % bench.english.size();
  size_t ourBytes = 0, theirBytes = 0;
  const double ours = MedianSeconds("fetch 50,000 random records", [&] { ourBytes = bench.engine.Fetch(ids); });
  bench.Note("fetch_vs_fts5",
             ours / MedianSeconds("FTS5: the same", [&] { theirBytes = FetchFromFts5(bench.fts5, ids); }));
  Require(ourBytes == theirBytes, "the engines fetch the same texts");
}

void MeasureText(Bench& bench) {
  const double parse = MedianSeconds("parse the English text", [&] { bench.engine.Parse(bench.english); });
  bench.Note("parse_vs_xapian", parse / MedianSeconds("Xapian: the same", [&] { ParseWithXapian(bench.english); }));
  const double gzip = MedianSeconds("pack and unpack each record", [&] { RoundTripGzip(bench.english); });
  bench.Note("gzip_vs_zlib", gzip / MedianSeconds("zlib: the same", [&] { RoundTripZlib(bench.english); }));

  const Texts chinese = ReadLines(bench.folder + "/chinese.txt");
  const double jieba = std::stod(ReadLines(bench.folder + "/jieba.seconds")[0]);
  bench.engine.UseSegmentDictionary(bench.folder + "/words.txt");
  bench.Note("segment_vs_jieba", MedianSeconds("cut the Chinese text", [&] { bench.engine.Parse(chinese); }) / jieba);
  std::printf("  %-44s %10.4f s\n", "jieba: the same", jieba);
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  Require(argc == 2, "usage: bench FOLDER");
  Bench bench = {std::filesystem::absolute(argv[1])};
  std::puts("Medians of three runs");
  for (const auto measure : {MeasureGrowth, MeasureLoads, CheckAgreement, MeasureSearches, MeasureFetches, MeasureText})
    measure(bench);
  std::puts("");
  for (const auto& [name, value] : bench.figures) std::printf("%s %.3f\n", name, value);
}

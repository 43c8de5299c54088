// Measures the engine beside SQLite FTS5, Xapian, the Rust jieba and zlib, on the texts that prepare.py has put into a
// folder, and prints each figure as a line "name value".
//
//   bench FOLDER JIEBA_SCRIPT
//
// A figure "_vs_" sets the engine beside a peer that does the same work, alternating the two within one run; the
// other figures are the engine's alone, where no peer does that work. Every turn that is timed, and every piece of
// work on a database, runs in a process of its own (see turns.h); this one only starts them and keeps the figures.

#include <filesystem>
#include <string_view>

#include "peers.h"
#include "turns.h"
#include "worker.h"

namespace bench {
namespace {

struct Figure {
  const char* name;
  double value;
  std::string unmeasured = {};  // Why it could not be measured; then its value means nothing.
};

using Turn = std::vector<std::string>;

struct Bench {
  std::string folder, jiebaScript;
  std::vector<Figure> compared = {}, alone = {};

  std::vector<double> Run(const Turn& turn) const { return RunTurn(folder, turn); }
  // A turn whose answer is its seconds, and then what it counted, which goes to `count`.
  auto Timed(const Turn& turn, double& count) const {
    return [this, turn, &count] {
      const std::vector<double> answer = Run(turn);
      Require(answer.size() == 2, "a timed turn's seconds and count");
      count = answer[1];
      return answer[0];
    };
  }
  auto Timed(const Turn& turn) const {
    return [this, turn] { return Run(turn).front(); };
  }

  // Notes the median ratio of two turns that alternate (see Alternate) as the figure `name`.
  template <typename OurTurn, typename TheirTurn>
  void Compare(const char* name, const char* what, const char* peer, OurTurn ours, TheirTurn theirs,
               Warming warming = Warming::kOwnPass, int leastRounds = kRounds) {
    compared.push_back({name, Alternate(what, peer, ours, theirs, warming, leastRounds).ratio});
  }
};

// Two counts of the same things, which those few terms may make differ a little.
void RequireClose(double ours, double theirs, const char* what) {
  std::printf("    %s: %.0f; the peer %.0f\n", what, ours, theirs);
  Require(std::abs(ours - theirs) <= 1 + std::floor(theirs / kDifferingReadShare), what);
}

// The large load comes first, in a process that holds nothing else. Then each round loads 8 times the corpus and
// the corpus, each followed by the same inserts.
void MeasureGrowth(Bench& bench) {
  bench.alone.push_back({"load_peak_mb", bench.Run({"peak"}).front()});
  std::vector<double> largeInserts, smallInserts;
  const auto grow = [&](int copies, std::vector<double>& inserts) {
    return [&bench, copies, &inserts] {
      const std::vector<double> answer = bench.Run({"grow", std::to_string(copies)});
      inserts.push_back(answer.at(1));
      return answer[0] / copies;
    };
  };
  const Comparison loads = Alternate("load 8 times the corpus, an eighth of it", "the corpus",
                                     grow(kGrowth, largeInserts), grow(1, smallInserts), Warming::kFirstRound);
  bench.alone.push_back({"load_growth", loads.ratio});
  // The first of each is the uncounted round's.
  bench.alone.push_back({"insert_growth", MedianRatio({largeInserts.begin() + 1, largeInserts.end()},
                                                      {smallInserts.begin() + 1, smallInserts.end()})});
}

// Leaves the engine and FTS5 with the corpus loaded on one thread, plain, and Xapian loaded. Each load makes its
// database anew untimed, and is then timed from its text file to the committed index: the engine's loader reads the
// tagged file, FTS5 and Xapian the plain one. The first round warms the system's cache of the texts.
void MeasureLoads(Bench& bench) {
  const auto load = [&](const char* kind) { return bench.Timed({"load", kind}); };
  bench.Compare("load_serial_vs_fts5", "load, one thread, plain text", "FTS5", load("plain"),
                bench.Timed({"fts5-load"}), Warming::kFirstRound, kGoalRounds);
  // No peer loads over a flow or stores GZIP text, so these loads are given in seconds, and beside the engine's own
  // load of plain text on one thread.
  const Comparison flow =
      Alternate("load over a thread flow", "one thread", load("flow"), load("plain"), Warming::kFirstRound);
  const Comparison gzip = Alternate("load, GZIP text", "plain text", load("gzip"), load("plain"), Warming::kFirstRound);
  bench.alone.push_back({"load_flow_seconds", flow.ours});
  bench.alone.push_back({"load_gzip_seconds", gzip.ours});
  bench.alone.push_back({"parallel_speedup", 1 / flow.ratio});
  bench.alone.push_back({"load_gzip_over_plain", gzip.ratio});
  std::printf("  %-44s %10.4f s\n", "Xapian: load, once", bench.Run({"xapian-load"}).front());
}

// On the indexes as the loads left them, each turn with its own pass to warm. Each term is looked up and all its
// identifiers read.
void MeasureLookups(Bench& bench) {
  bench.Run({"agree"});
  const auto compare = [&](const char* name, const char* what, const char* terms) {
    double ours = 0, theirs = 0;
    bench.Compare(name, what, "Xapian", bench.Timed({"lookups", terms}, ours),
                  bench.Timed({"xapian-lookups", terms}, theirs));
    RequireClose(ours, theirs, "identifiers read");
  };
  compare("lookup_random_vs_xapian", "look up every 20th term, random order", kRandomOrderTerms);
  compare("lookup_keyorder_vs_xapian", "the same in key order", kKeyOrderTerms);
  double ours = 0, theirs = 0;
  bench.Compare("positions_vs_fts5", "all positions of the commonest terms", "FTS5",
                bench.Timed({"positions", kCommonestTerms}, ours),
                bench.Timed({"fts5-positions", kCommonestTerms}, theirs));
  RequireClose(ours, theirs, "positions read");
}

void MeasureFetches(Bench& bench) {
  double ourBytes = 0, theirBytes = 0;
  bench.Compare("fetch_vs_fts5", "fetch 50,000 random records", "FTS5",
                bench.Timed({"fetch", kFetchedRecords}, ourBytes),
                bench.Timed({"fts5-fetch", kFetchedRecords}, theirBytes));
  Require(ourBytes == theirBytes, "the engines fetch the same texts");
}

void MeasureDisk(Bench& bench) {
  const std::vector<double> megabytes = bench.Run({"disk"});
  Require(megabytes.size() == 3, "the sizes on disk");
  const double plain = megabytes[0], gzip = megabytes[1], theirs = megabytes[2];
  std::printf("  on disk, optimised: %.1f MB plain, %.1f MB GZIP; FTS5 %.1f MB\n", plain, gzip, theirs);
  bench.compared.push_back({"disk_plain_vs_fts5", plain / theirs});
  bench.alone.push_back({"disk_gzip_mb", gzip});
  bench.alone.push_back({"disk_gzip_over_plain", gzip / plain});
}

// Both cut by jieba's own dictionary, and neither guesses at words outside it. Each of the jieba's turns is a node
// process of its own, which warms and times its cuts as the engine's turns do.
void MeasureSegmentation(Bench& bench) {
  const std::string dictionary = bench.folder + "/jieba.dict", texts = bench.folder + "/chinese.txt";
  std::string failure = RustJieba(bench.jiebaScript, dictionary, texts).Failure();
  if (!failure.empty()) {
    std::fprintf(stderr, "segment_vs_jieba is not measured: %s\n", failure.c_str());
    bench.compared.push_back({"segment_vs_jieba", 0, failure});
    return;
  }
  double ours = 0;
  size_t words = 0;
  bench.Compare("segment_vs_jieba", "cut the Chinese text into words", "the Rust jieba", bench.Timed({"segment"}, ours),
                [&] {
                  RustJieba jieba(bench.jiebaScript, dictionary, texts);
                  const double seconds = MedianWarmPass([&] { return jieba.Cut(); });
                  if (failure.empty()) failure = jieba.Failure();
                  words = jieba.words();
                  return seconds;
                });
  if (!failure.empty()) {
    std::fprintf(stderr, "segment_vs_jieba is not measured: %s\n", failure.c_str());
    bench.compared.back().unmeasured = failure;
    return;
  }
  std::printf("    terms: %.0f; words %zu\n", ours, words);
}

void MeasureText(Bench& bench) {
  double ours = 0, theirs = 0;
  bench.Compare("parse_vs_fts5", "cut the English text into terms", "FTS5's tokenizer", bench.Timed({"parse"}, ours),
                bench.Timed({"fts5-tokenize"}, theirs));
  std::printf("    terms: %.0f; tokens %.0f\n", ours, theirs);
  bench.Compare("gzip_vs_zlib", "pack and unpack each record", "zlib at level 9", bench.Timed({"gzip"}, ours),
                bench.Timed({"zlib"}, theirs));
  std::printf("    packed: %.0f bytes; zlib %.0f\n", ours, theirs);
  MeasureSegmentation(bench);
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  if (argc > 1 && std::string_view(argv[1]) == kTurnFlag) return RunTurnHere(argc, argv);
  Require(argc == 3, "usage: bench FOLDER JIEBA_SCRIPT");
  Bench bench = {std::filesystem::absolute(argv[1]), argv[2]};
  std::printf(
      "Medians of at least %d rounds, each the engine and then its peer, each in a process of its own;\n"
      "in brackets the interval that holds the median ratio with a chance of %.0f%%\n",
      kRounds, 100 * kConfidence);
  for (const auto measure : {MeasureGrowth, MeasureLoads, MeasureLookups, MeasureFetches, MeasureDisk, MeasureText})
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

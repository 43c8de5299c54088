// Random documents against a plain stack of open elements, compared as a host would: through limits.
#include <random>

#include "text_index.h"

namespace qmv::test {
namespace {

// In HTML, P has no end of its own and HR has no content.
const std::string kNames[] = {"div", "span", "b", "p"};

// With BITS the elements carry no encoding. Otherwise a div is numbered among its siblings, a span
// carries a language and hr counts up through the document, while b and p have no value.
std::string FrameOf(const std::string& structure) {
  const auto encoded = [&](const std::string& name, const std::string& kind, const std::string& more = "") {
    return FrameElement(name, structure == "BITS" ? "" : "<Encode>" + kind + "</Encode>" + more);
  };
  const std::string language = "<Feature><Name>lang</Name><Value>SYMBOL</Value></Feature>";
  return "POS;" + Holoindex(structure, encoded("div", "SEQUENCE") + encoded("span", "FEATURE", language) +
                                           FrameElement("b") + FrameElement("p") + encoded("hr", "COUNTER"));
}

// A div has a number and a span may have a language, so at most one of the two is filled.
// childDivs counts the divs opened directly inside and gives the next one its number, from 0.
struct Open {
  std::string name, number, language;
  uint32_t childDivs = 0;
};

// What surrounds a word. The first entry has no name, so no end tag closes it and `open.back()`
// exists even outside all elements. `pages` counts each hr so far and does not fall when elements
// close.
struct Place {
  std::vector<Open> open = {{}};  // The first stands for the document.
  uint32_t pages = 0;
};

struct Document {
  std::string text;
  std::vector<Place> places;  // Of each NthWord.
};

// With `late`, HTML is in GB18030, which it names only after text that needs it.
Document SomeDocument(bool isHtml, std::mt19937& random, bool late = false) {
  const bool isNamedLate = isHtml && late;
  const std::string meta = std::string("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=") +
                           (isNamedLate ? "gbk" : "utf-8") + "\">";
  Document document = {isHtml ? "<html>" + (isNamedLate ? "中文" + meta : meta) + "<body>"
                              : "<?xml version=\"1.0\" encoding=\"UTF-8\"?><doc>",
                       {}};
  Place place;
  while (document.places.size() < 80) {
    const std::string& name = kNames[random() % std::size(kNames)];
    const uint32_t choice = random() % 12;
    if (choice < 3) {
      const char* languages[] = {"", "en", "中文"};
      const Open element = {name, name == "div" ? std::to_string(place.open.back().childDivs++) : "",
                            name == "span" ? languages[random() % 3] : ""};
      document.text += "<" + name + (element.language.empty() ? "" : " id=1 LANG=\"" + element.language + '"') + ">";
      place.open.push_back(element);
    } else if (choice < 6) {
      // The end tag is written even when no element of its name is open, and the model then stays
      // as it is.
      document.text += "</" + name + ">";
      const auto start = std::find_if(place.open.rbegin(), place.open.rend(), [&](auto& e) { return e.name == name; });
      // Closes the innermost element of that name and all that was opened inside it: with div,
      // span and b open, the end of div drops all three. base() points one past the element found,
      // hence the - 1.
      if (start != place.open.rend() && !(isHtml && name == "p")) place.open.erase(start.base() - 1, place.open.end());
    } else if (choice == 6) {
      document.text += isHtml ? "<hr>" : "<hr/>";
      ++place.pages;
    } else if (choice == 7) {
      document.text += isHtml ? "<i>中文</i> " : "<pos>中文</pos> ";
    } else {
      document.text += NthWord(document.places.size()) + " ";
      // The word above took its number from the size before this push, so NthWord(i) belongs to
      // places[i].
      document.places.push_back(place);
    }
  }
  document.text += isHtml ? "</body></html>" : "</doc>";
  if (isNamedLate) document.text = InCharset(document.text, kCharsetGB18030);
  return document;
}

struct Searcher {
  // Resolves a name and a value to the codes of the index, with the value in the index's own
  // charset. The feature is named just for a span with a language; without one the limit is that
  // of the element itself.
  ZKS_INDEXLimit Limit(const std::string& name, const std::string& value = "") const {
    const char* feature = name == "span" && !value.empty() ? "lang" : nullptr;
    ZKS_INDEXLimit limit = {};
    EXPECT_EQ(ZKF_FindDBIndexLimit(desc.get(), name.c_str(), feature, InCharset(value, charset).c_str(), &limit), 1);
    return limit;
  }

  uint32_t Bits(const Place& place) const {
    uint32_t bits = 0;
    for (const Open& element : std::span(place.open).subspan(1)) bits |= Limit(element.name).code;
    return bits;
  }

  // The innermost open element alone decides; outside all of them the count of pages does. Joining
  // number and language works because one of them is empty.
  uint32_t Brief(const Place& place) const {
    const Open& inner = place.open.back();
    return (inner.name.empty() ? Limit("hr", std::to_string(place.pages))
                               : Limit(inner.name, inner.number + inner.language))
        .rankedCode;
  }

  // Rows of element rank, feature rank, level and value.
  std::multiset<Words> Entire(const Place& place, bool hasLevels) const {
    std::multiset<Words> rows;
    const auto add = [&](const ZKS_INDEXLimit& limit, uint32_t level) {
      rows.insert({limit.elementRank, limit.featureRank, hasLevels ? level : 0, limit.code});
    };
    add(Limit("hr", std::to_string(place.pages)), 0);
    // Levels count from 0 at the outermost element. A span with a language gives two rows on one
    // level, for its feature and for itself, so the level rises with the second.
    for (uint32_t level = 0; const Open& element : std::span(place.open).subspan(1)) {
      if (!element.language.empty()) add(Limit(element.name, element.language), level);
      add(Limit(element.name, element.number), level++);
    }
    return rows;
  }

  // The same as the .AIDX has them, by record and occurrence.
  std::map<Words, std::multiset<Words>> Listed(bool hasLevels) const {
    std::map<Words, std::multiset<Words>> rows;
    // With levels, the low 8 bits of the first word hold the level and the others the occurrence:
    // 0x503 is level 3 at occurrence 0x500. The key clears these bits, so the rows of one
    // occurrence meet under it.
    const uint32_t levelBits = hasLevels ? 255 : 0;
    for (uint16_t element = 2; element <= 6; ++element) {
      for (const uint16_t feature : {0, 1}) {
        for (const auto& [id, words] : TextIndex::ReadFeature(desc.get(), {element, feature})) {
          for (size_t at = 0; at < words.size(); at += 2)
            rows[{id, words[at] & ~levelBits}].insert({element, feature, words[at] & levelBits, words[at + 1]});
        }
      }
    }
    return rows;
  }

  uint32_t charset;
  // Opened as the Searcher is made, which therefore has to wait until the index is merged.
  IndexDescPtr desc = TextIndex::OpenSearch();
};

void CheckAgainstModel(const std::string& structure, bool isHtml, uint32_t charset) {
  SCOPED_TRACE(structure + (isHtml ? " HTML in charset " : " XML in charset ") + std::to_string(charset));
  const TermExtractor extract = isHtml ? ParseHtmlColumnTerms : ParseXMLColumnTerms;
  const bool isEntire = structure.starts_with("ENTIRE"), hasLevels = structure == "ENTIRE/LEVEL";
  std::mt19937 random(charset);
  TextIndex text(FrameOf(structure), kStructurePacked, charset);
  std::vector<Document> documents;
  // The size is read before the new document is added, so the second and the fourth are the late
  // ones.
  while (documents.size() < 4)
    ASSERT_TRUE(text.Extract(documents.emplace_back(SomeDocument(isHtml, random, documents.size() % 2)).text, extract));
  text.Merge();

  // Gathers the first document again, to have keys to hold against the counting pass. It is not
  // merged, so the index read below keeps its four records.
  ASSERT_TRUE(text.Extract(documents[0].text, extract));
  const auto keys = text.GatheredKeys();
  EXPECT_EQ(text.CountOnly(documents[0].text, extract), keys);
  EXPECT_EQ(keys.second.empty(), !isEntire);

  auto postings = text.Read();
  const Searcher searcher = {charset};
  auto listed = isEntire ? searcher.Listed(hasLevels) : decltype(searcher.Listed(false))();
  for (uint32_t id = 1; id <= documents.size(); ++id) {
    for (uint32_t word = 0; const Place& place : documents[id - 1].places) {
      // A numbered word comes once in a document, so this is its one attribute: with ENTIRE an
      // occurrence to look up in `listed`, otherwise the code itself.
      const uint32_t attribute = postings[NthWord(word++)][id].at(1);
      if (isEntire) {
        ASSERT_EQ((listed[{id, attribute}]), searcher.Entire(place, hasLevels)) << word;
      } else {
        ASSERT_EQ(attribute, structure == "BITS" ? searcher.Bits(place) : searcher.Brief(place)) << word;
      }
    }
  }
}

TEST(Features, MatchAStackOfOpenElements) {
  for (const char* structure : {"BITS", "BRIEF", "ENTIRE", "ENTIRE/LEVEL"}) {
    for (const bool isHtml : {false, true}) {
      for (const uint32_t charset : {kCharsetUTF8, kCharsetBIG5}) CheckAgainstModel(structure, isHtml, charset);
    }
  }
}

TEST(Features, OccurrencesAreNumberedAsTheirTermsAppear) {
  const std::string feature = "<Encode>FEATURE</Encode><Feature><Name>n</Name><Value>DIGITAL</Value></Feature>";
  TextIndex text("POS;" + Holoindex("ENTIRE", FrameElement("章", "<Alias>chapter</Alias>" + feature)), kStructurePacked,
                 kCharsetGB18030);
  const auto extract = [&](const std::string& body) {
    const std::string document = "<?xml version=\"1.0\" encoding=\"GB18030\"?><d>" + body + "</d>";
    return text.Extract(InCharset(document, kCharsetGB18030), ParseXMLColumnTerms);
  };
  // The six words at the positions 0 to 5 get the occurrences 0, 1, 1, 2, 1 and 0. The empty
  // element uses up no number, the return to the outer element brings back its 1, and a tag
  // written with the alias does not count as the element.
  ASSERT_TRUE(extract("x <章/><章 n='7'>x x <章 n='8'>x </章>x </章><chapter>x</chapter>"));
  ASSERT_TRUE(extract("x"));
  // "seven" does not fit a DIGITAL value. The failed text leaves no record in the index read
  // below.
  EXPECT_FALSE(extract("<章 n='seven'>x</章>"));
  EXPECT_EQ(Z_GetLastError(), 18091);
  text.Merge();
  EXPECT_EQ(text.Read()["x"], (TextIndex::Postings{{1, {0, 0, 1, 1, 2, 1, 3, 2, 4, 1, 5, 0}}, {2, {0, 0}}}));
  // Occurrence 1 has the value 7; occurrence 2 has the inner 8 first and then the outer 7.
  EXPECT_EQ(text.ReadFeature(text.OpenSearch().get(), {2, 1}), (TextIndex::Postings{{1, {1, 7, 2, 8, 2, 7}}}));
}

}  // namespace
}  // namespace qmv::test

// What all input kinds must do alike.

#include <array>
#include <random>

#include <zunkit/fault.h>

#include "raw_test_support.h"

namespace qmv::test {
namespace {

// The values of CODE, TITLE and BODY. Only the last has several lines.
using Record = std::array<std::string, 3>;
// These stand in the order of Record's entries, so that one index serves both.
constexpr const char* kNames[] = {"CODE", "TITLE", "BODY"};

// Steps past each replacement, so that what it puts in is not searched again: turning "&" into
// "&amp;" would otherwise never end. `from` must not be empty, as an empty string is found at
// every position.
std::string Replaced(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = 0; (at = text.find(from, at)) != text.npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// In GB18030 or BIG5, some of these characters end in '\', '[' or ']'.
std::string RandomLine(std::mt19937& random, size_t size, uint32_t charset) {
  // The draw for BIG5 leaves out the last index, with 12 choices instead of 13, so the character
  // to be kept out of BIG5 has to stay last.
  constexpr const char* kPieces[] = {"a", "word ", "<", ">", "&", "=", "]", "中", "功", "也", "包", "許", "乗"};
  std::string line = "x";
  // The longest piece has 5 bytes and is added only while at least 7 are free, so the resize at
  // the end only pads with 'z' and cuts no character. Nor does a line end in a blank, which a
  // reader may strip.
  while (line.size() + 6 < size) {
    const size_t choices = std::size(kPieces) - (charset == kCharsetBIG5);
    line += InCharset(kPieces[random() % choices], charset);
  }
  line.resize(size, 'z');
  return line;
}

// The lines take every length around those at which a reader changes buffers.
std::vector<Record> MakeModel(uint32_t charset) {
  // With the charset as seed, each call for one charset gives the same records, and a failure can
  // be repeated.
  std::mt19937 random(charset);
  std::vector<Record> records;
  for (const size_t around : {12, 1007, 2014}) {
    // Sizes 1 to 23, 996 to 1018 and 2003 to 2025 make 69 records. The largest BODY has 3 * 2025 +
    // 3 = 6078 bytes; it has to fit the four digits that an ISO 2709 directory has for a field's
    // length.
    for (size_t size = around - 11; size <= around + 11; ++size) {
      const auto line = [&] { return RandomLine(random, size, charset); };
      records.push_back({line(), line(), line() + "\n\n" + line() + '\n' + line()});
    }
  }
  return records;
}

// `kind` goes into the control options and also selects the layout that FileOf writes. A text kind
// without a branch of its own in TextRecord gets bare lines.
class InputModel : public RawTest, public ::testing::WithParamInterface<std::string> {
 protected:
  const std::string& kind = GetParam();

  std::string Options() const {
    return Kind(kind) + "COLUMN_NAME_SEQUENCE = " + (kind == "FULLTEXT" ? "BODY" : "CODE,TITLE,BODY");
  }

  std::string TextRecord(const Record& record) const {
    std::string text = "<REC>\n";
    // FULLTEXT has only BODY. In SIMPLESTD, {"a", "b", "c\nd"} becomes the lines <REC>, <1>=a,
    // <2>=b, <3>=c and d, where the numbers count the columns named in Options from 1.
    for (size_t column = kind == "FULLTEXT" ? 2 : 0; column < record.size(); ++column) {
      if (kind == "STANDARD") text += std::string("<") + kNames[column] + ">=";
      if (kind == "IDENTISTD" || kind == "SIMPLESTD") text += '<' + std::to_string(column + 1) + ">=";
      text += record[column] + '\n';
    }
    return text;
  }

  static std::string XMLRecord(const Record& record) {
    // "&" is escaped before "<"; the other way round, the "&" of "&lt;" would be escaped once
    // more.
    const auto escaped = [](const std::string& text) { return Replaced(Replaced(text, "&", "&amp;"), "<", "&lt;"); };
    // Line breaks are marked after the escaping, so that the mark's own "<" stays. The mark and
    // the newline behind it stand for a single newline in Expected.
    return "<REC>\n<CODE>" + escaped(record[0]) + "</CODE>\n<TITLE>" + escaped(record[1]) + "</TITLE>\n<BODY>" +
           Replaced(escaped(record[2]), "\n", "<br/>\n") + "</BODY>\n</REC>\n";
  }

  std::string FileOf(const std::vector<Record>& records, uint32_t charset, std::string_view lineEnd) {
    // Indexed by the charset constant itself, so the order must follow the constants' values.
    constexpr const char* kEncodings[] = {"", "GB18030", "BIG5", "UTF-8"};
    std::vector<Fields> trans;
    std::string text;
    for (const Record& record : records) {
      const auto& [code, title, body] = record;
      trans.push_back({{"CODE", code}, {"TITLE", title}, {"BODY", body}});
      text += kind == "ISO2709" ? ISO2709Record({{"001", code}, {"002", title}, {"003", body}})
              : kind == "XML"   ? XMLRecord(record)
                                : TextRecord(record);
    }
    if (kind == "TRANSPORT") return TransFile(trans);
    if (kind == "XML") {
      text = std::string("<?xml version='1.0' encoding='") + kEncodings[charset] +
             "'?>\n<?zun-parser NewLineMark='br'?>\n<ZUN>\n" + text + "</ZUN>\n";
    }
    // An ISO 2709 record states its length and its fields' places in digits, which a byte added at
    // a line end would belie. In the kinds that are changed here, "\r\n" inside a BODY must still
    // read back as "\n".
    return kind == "ISO2709" ? text : Replaced(text, "\n", lineEnd);
  }

  Texts Expected(std::span<const Record> records, uint32_t charset) const {
    Texts texts;
    for (const auto& [code, title, body] : records) {
      // This is the form TakeRecord gives a record without head fields, such as
      // CODE=a|TITLE=b|BODY=c.
      texts.push_back(
          FromCharset((kind == "FULLTEXT" ? "" : "CODE=" + code + "|TITLE=" + title + '|') + "BODY=" + body, charset));
    }
    return texts;
  }

  // The literals go into files unconverted, so the tests that use them pass kCharsetUTF8.
  const std::vector<Record> few = {{"a", "b", "c\nd"}, {"e", "中", "f"}, {"g", "h", "i"}};
};

TEST_P(InputModel, ReadsBackTheModel) {
  for (const uint32_t charset : {kCharsetGB18030, kCharsetBIG5, kCharsetUTF8}) {
    const std::vector<Record> model = MakeModel(charset);
    for (const char* lineEnd : {"\n", "\r\n"}) {
      const Texts read = ReadAll(Open(FileOf(model, charset, lineEnd), Options(), charset));
      const Texts expected = Expected(model, charset);
      ASSERT_EQ(read.size(), expected.size()) << charset << ' ' << read[0];
      // The index tells the line size: 0 to 22 stand for 1 to 23 bytes, 23 to 45 for 996 to 1018,
      // and 46 to 68 for 2003 to 2025.
      for (size_t i = 0; i < read.size(); ++i) ASSERT_EQ(read[i], expected[i]) << charset << ' ' << i;
    }
  }
}

TEST_P(InputModel, SkipsRecords) {
  // None, some, all, and more than there are: a skip past the end succeeds too and leaves nothing
  // to read.
  for (const size_t count : {0, 1, 2, 3, 9}) {
    const RawDescPtr raw = Open(FileOf(few, kCharsetUTF8, "\n"), Options());
    EXPECT_TRUE(ZKF_SkipRawRecordData(raw.get(), count));
    EXPECT_EQ(ReadAll(raw), Expected(std::span(few).subspan(std::min(count, few.size())), kCharsetUTF8)) << count;
  }
}

TEST_P(InputModel, SavedSourcesOfTheRecordsFollowEachOther) {
  const std::string data = FileOf(few, kCharsetUTF8, "\r\n");
  const RawDescPtr raw = Open(data, Options());
  // Taken before the first read, this leaves out what precedes the first record, such as the XML
  // prolog.
  const size_t start = raw->recordOffset;
  const std::string saved = Written([&](HZFILE file) {
    for (const std::string& expected : Expected(few, kCharsetUTF8)) {
      ZKS_RawRecordData head;
      ASSERT_TRUE(ZKF_ReadRawRecordData(raw.get(), &head));
      EXPECT_EQ(TakeRecord(*raw, head), expected);
      EXPECT_TRUE(ZKF_SaveRawRecordData(raw.get(), head.sourceOffset, head.sourceLength, file));
    }
  });
  // Joined, the sources must give the file back without gap or overlap. In XML, the line end after
  // the last record and the closing root tag belong to no record.
  EXPECT_EQ(saved + (kind == "XML" ? "\r\n</ZUN>\r\n" : ""), data.substr(start));
}

TEST_P(InputModel, CutAndFlippedInputIsReadToAnEnd) {
  const std::string data = FileOf(few, kCharsetUTF8, "\n");
  for (size_t at = 0; at < data.size(); ++at) {
    ASSERT_NE(ReadAll(Open(data.substr(0, at), Options())), Texts{"endless"}) << at;
    // For '<' these give '=', '>', '4' and a byte above ASCII, so markup turns into other markup,
    // into text or into a broken character.
    for (const int bits : {0x01, 0x02, 0x08, 0x80}) {
      std::string flipped = data;
      flipped[at] ^= bits;
      ASSERT_NE(ReadAll(Open(flipped, Options())), Texts{"endless"}) << at;
    }
  }
}

std::vector<std::string> Split(const std::string& text, char separator) {
  // There is at least one part, even for empty text, so callers may take element 0.
  std::vector<std::string> parts(1);
  for (const char byte : text) {
    if (byte == separator) {
      parts.emplace_back();
    } else {
      parts.back().push_back(byte);
    }
  }
  return parts;
}

// The records read are the expected ones but the damaged one, which may be refused; if it is not, it has the same
// columns, and only the damaged one's value may differ.
void ExpectDamageKeptTo(const Texts& read, const Texts& expected, size_t record, size_t column) {
  // A refused record still counts, as its failure is an entry of its own.
  ASSERT_EQ(read.size(), expected.size());
  for (size_t i = 0; i < read.size(); ++i) EXPECT_TRUE(i == record || read[i] == expected[i]) << i << ' ' << read[i];
  if (read[record].starts_with('!')) return;
  const std::vector<std::string> fields = Split(read[record], '|'), expectedFields = Split(expected[record], '|');
  ASSERT_EQ(fields.size(), expectedFields.size()) << read[record];
  for (size_t field = 0; field < fields.size(); ++field) {
    // Values may hold '=' themselves, so only the part before the first one, the column's name, is
    // compared.
    EXPECT_EQ(Split(fields[field], '=')[0], Split(expectedFields[field], '=')[0]);
    // A single field means FULLTEXT, where BODY is field 0 although `column` is 2.
    EXPECT_TRUE(fields.size() == 1 || field == column || fields[field] == expectedFields[field]) << fields[field];
  }
}

// Damage that a value may come with: a character cut short, or bytes that no character set gives, at its end or its
// start. Its record may be refused, or read with that value changed; the other values, and the records around it,
// read the same.
TEST_P(InputModel, DamagedTextCostsOnlyItsOwnValue) {
  constexpr size_t kDamaged = 2;
  for (const uint32_t charset : {kCharsetGB18030, kCharsetBIG5, kCharsetUTF8}) {
    const std::string lead = InCharset("中", charset).substr(0, 1);
    std::vector<Record> model = MakeModel(charset);
    // These five have lines of 1 to 5 bytes, too short for RandomLine to add a piece, so the
    // damage is the only text beyond ASCII. Two whole records stand on either side of the damaged
    // one.
    model.resize(5);
    // In SEQUENCE a line is a value, so that one more line is one more value.
    const std::string lineEnd = kind == "SEQUENCE" ? "" : "\n";
    for (const std::string& damage :
         {lead, lead + "\x80", std::string("\xFF"), std::string("a\0b", 3), lead + lineEnd}) {
      for (size_t column = kind == "FULLTEXT" ? 2 : 0; column < 3; ++column) {
        for (const bool atEnd : {true, false}) {
          std::vector<Record> damaged = model;
          std::string& value = damaged[kDamaged][column];
          value = atEnd ? value + damage : damage + value;
          SCOPED_TRACE(::testing::Message()
                       << charset << ' ' << column << ' ' << atEnd << ' ' << ::testing::PrintToString(damage));
          ExpectDamageKeptTo(ReadAll(Open(FileOf(damaged, charset, "\n"), Options(), charset)),
                             Expected(model, charset), kDamaged, column);
        }
      }
    }
  }
}

// Whether `part` is `whole` with some entries left out.
bool IsSubsequence(const Texts& part, const Texts& whole) {
  // `next` only moves forward, past each match, so order and repeats count: {b, a} is no
  // subsequence of {a, b}.
  auto next = whole.begin();
  return std::ranges::all_of(part, [&](const std::string& text) {
    next = std::find(next, whole.end(), text);
    return next++ != whole.end();
  });
}

// A read or an allocation that fails, in skipping or in reading, is told of; and every record that is read in spite
// of it is whole.
TEST_P(InputModel, AFailedReadOrAllocationIsReported) {
  std::vector<Record> model;
  for (size_t i = 0; i < 40; ++i) model.push_back({Digits(i, 3), std::string(300, 'a' + i % 26), "x\ny"});
  const Texts expected = Expected(model, kCharsetUTF8);
  const std::string data = FileOf(model, kCharsetUTF8, "\n");
  for (const uint32_t fault : {kFaultRead, kFaultAllocation}) {
    // Each round fails a later read or allocation. The loop ends at the first round whose fault
    // never came, and that one must read everything.
    for (uint64_t nth = 1;; ++nth) {
      // Armed after `data` is built but before Open, so that failures in opening are covered as
      // well.
      Z_ArmFault(fault, nth, kFaultOnce);
      Texts read;
      const RawDescPtr raw = Open(data, Options());
      // A failed skip may leave the first two records to be read, so the check below compares with
      // all of `expected`, not from the third on.
      if (raw && !ZKF_SkipRawRecordData(raw.get(), 2)) read.push_back(Failure(Z_GetLastError()));
      std::ranges::copy(ReadAll(raw), std::back_inserter(read));
      if (!Z_DisarmFault()) {
        ASSERT_EQ(read, Texts(expected.begin() + 2, expected.end())) << fault << ' ' << nth;
        break;
      }
      Texts records;
      std::ranges::copy_if(read, std::back_inserter(records), [](const std::string& text) {
        return !text.starts_with('!') && !text.starts_with("open !");
      });
      // Fewer records than entries means that at least one failure was reported.
      ASSERT_LT(records.size(), read.size()) << fault << ' ' << nth;
      ASSERT_TRUE(IsSubsequence(records, expected)) << fault << ' ' << nth << ' ' << ::testing::PrintToString(read);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, InputModel,
                         ::testing::Values("STANDARD", "IDENTISTD", "SIMPLESTD", "SEQUENCE", "FULLTEXT", "TRANSPORT",
                                           "ISO2709", "XML"),
                         [](const auto& kind) { return kind.param; });

}  // namespace
}  // namespace qmv::test

#include "raw_test_support.h"

namespace qmv::test {
namespace {

class ISO2709 : public RawTest {
 protected:
  RawDescPtr OpenAround(const std::string& middle) {
    return Open(ISO2709Record({{"001", "a"}}) + middle + ISO2709Record({{"001", "c"}}) + "\r\n", Kind("ISO2709"));
  }
  // A record of two fields, with `bytes` in place of its own at `offset`.
  static std::string Damaged(size_t offset, std::string_view bytes) {
    return ISO2709Record({{"001", "xx"}, {"002", "yy"}}).replace(offset, bytes.size(), bytes);
  }
  // A leader of `length` without a directory, and nothing behind it.
  static std::string BareLeader(std::string_view length) {
    return Damaged(0, length).replace(kBaseAddress, 5, "00024").substr(0, kLeaderSize);
  }
  static constexpr size_t kLeaderSize = 24, kBaseAddress = 12, kSecondLength = 39, kSecondStart = 43, kTerminator = 55;
};

TEST_F(ISO2709, SubfieldsGoToTheirOwnColumnsAndTheirField) {
  for (const char* name : {"245", "245_A", "245b", "00a", "00b"}) database.AddColumn(name, "CHAR", 40).multiValue = 1;
  const std::string record = ISO2709Record(
      {{"245", "10\037ATitle\037bSub\037c\037dEnd\037"}, {"00a", "10\037ax"}, {"00b", "10\037ay"}, {"245", "1"}});
  EXPECT_EQ(ReadAll(Open(record, Kind("ISO2709") + "NAMIZE_ISO2709_FIELD = YES")),
            Texts{"245=Title ;Sub ;End|245_A=Title|245b=Sub|00a=10\037ax|00b=y"});
}

TEST_F(ISO2709, ADirectoryMayBeLarge) {
  Fields fields(3000, {"001", ""});
  fields.push_back({"002", "last"});
  EXPECT_EQ(ReadAll(Open(ISO2709Record(fields), Kind("ISO2709"))), Texts{"TITLE=last"});
}

// Each damage of the frame is found within the damaged record, whose length is then not trusted: the next record is
// found by its terminator and a leader that holds up.
TEST_F(ISO2709, OneBadRecordCostsOnlyItself) {
  std::string lostTerminator = ISO2709Record({{"001", "xx"}, {"002", "yy"}});
  lostTerminator.pop_back();
  const std::pair<std::string, int32_t> cases[] = {
      {Damaged(0, "x"), kErrBadISO2709},      // a leader that is not digits
      {Damaged(0, "00090"), kErrBadISO2709},  // a length that reaches into the next record
      {Damaged(0, "00096"), kErrBadISO2709},  // ... or to its end
      {Damaged(0, "00999"), kErrBadISO2709},  // ... or past the end of the file
      {Damaged(0, "00999").replace(kBaseAddress, 5, "00000"), kErrBadISO2709},  // ... with no directory to bear it out
      {Damaged(0, "00050"), kErrBadISO2709},                                    // a length too short
      {Damaged(0, "00024").substr(0, kLeaderSize), kErrBadISO2709},  // a leader alone, which its length bears out
      {Damaged(0, "00023").substr(0, kLeaderSize), kErrBadISO2709},  // ... and one whose length is shorter still
      {BareLeader("00040"), kErrBadISO2709},             // ... or, with no directory, reaches into the record behind it
      {BareLeader("00999"), kErrBadISO2709},             // ... or past the end of the file
      {lostTerminator, kErrBadISO2709},                  // the next record follows the last field terminator
      {Damaged(kBaseAddress, "00070"), kErrBadISO2709},  // a directory longer than the record
      {Damaged(kSecondLength, "9999"), kErrBadISO2709},  // a field that runs past the record
      {Damaged(kSecondStart, "00001"), kErrBadISO2709},  // a field that starts inside the one before
      {ISO2709Record({{"001", "x"}, {"009", "y"}}), kErrUnknownTag},
      {ISO2709Record({{"001", std::string("x\0y", 3)}}), kErrNulInText},
      {ISO2709Record({{"002", std::string("10\037Ax\0y", 7)}}), kErrNulInText},
      {ISO2709Record({{"001", std::string(500, 'x')}}), kErrRecordTooLarge},
      {ISO2709Record({{"001", std::string(500, 'x')}, {"009", "y"}}), kErrRecordTooLarge},
  };
  for (const auto& [bad, code] : cases) {
    const RawDescPtr raw = OpenAround(bad);
    raw->recordSizeLimit = 500;
    EXPECT_EQ(ReadAll(raw), (Texts{"CODE=a", Failure(code), "CODE=c"})) << bad;
  }
  // A field padded with NULs after its text loses nothing to them.
  const std::string padded("x\0\0", 3);
  EXPECT_EQ(ReadAll(OpenAround(ISO2709Record({{"001", padded}}))), (Texts{"CODE=a", "CODE=" + padded, "CODE=c"}));
}

// Whatever a byte of a record is changed to, and whatever run of its bytes before its terminator is cut out, the
// records around it are read whole.
TEST_F(ISO2709, AChangedByteOrACutRunCostsOnlyItsRecord) {
  const std::string middle = ISO2709Record({{"001", "mm"}, {"002", "middle"}, {"003", "body"}});
  const auto expectNeighbours = [&](const std::string& damaged) {
    const Texts read = ReadAll(OpenAround(damaged));
    ASSERT_TRUE(read.size() == 2 || read.size() == 3) << damaged;
    EXPECT_EQ(read.front(), "CODE=a") << damaged;
    EXPECT_EQ(read.back(), "CODE=c") << damaged;
  };
  for (size_t at = 0; at < middle.size(); ++at) {
    for (const char value : {'\0', '\x1D', '\x1E', '\x1F', '0', '9', 'x', '\x80'}) {
      std::string changed = middle;
      changed[at] = value;
      expectNeighbours(changed);
    }
    for (size_t length = 1; at + length < middle.size(); ++length)
      expectNeighbours(std::string(middle).erase(at, length));
  }
}

// The same for the bytes of a subfield's text in each character set, whose characters are stepped over whole.
TEST_F(ISO2709, ADamagedSubfieldCostsOnlyItsRecordInEveryCharacterSet) {
  for (const uint32_t charset : {kCharsetGB18030, kCharsetBIG5, kCharsetUTF8}) {
    const std::string text = InCharset("中文 title 第二", charset);
    const std::string middle = ISO2709Record({{"001", "mm"}, {"003", "10\037A" + text + "\037b" + text}});
    const size_t start = middle.find(text);
    const auto expectNeighbours = [&](const std::string& damaged) {
      const Texts read = ReadAll(
          Open(ISO2709Record({{"001", "a"}}) + damaged + ISO2709Record({{"001", "c"}}), Kind("ISO2709"), charset));
      ASSERT_TRUE(read.size() == 2 || read.size() == 3) << damaged;
      EXPECT_EQ(read.front(), "CODE=a") << damaged;
      EXPECT_EQ(read.back(), "CODE=c") << damaged;
    };
    for (size_t at = start; at < start + text.size(); ++at) {
      for (const char value :
           {'\0', '\x1D', '\x1E', '\x1F', '\x30', '\x40', '\x80', '\x81', '\xA1', '\xE4', '\xED', '\xF0', '\xFF'}) {
        std::string changed = middle;
        changed[at] = value;
        expectNeighbours(changed);
      }
      for (size_t length = 1; at + length <= start + text.size(); ++length)
        expectNeighbours(std::string(middle).erase(at, length));
    }
  }
}

// A record whose frame holds up is left at its own end, so that the next is read even when it is damaged too; one
// whose frame does not is left at the first record after it that holds up.
TEST_F(ISO2709, DamageAtEitherEndOrInARowCostsEachRecordItself) {
  const std::string good = ISO2709Record({{"001", "a"}});
  const std::string badDirectory = Damaged(kSecondStart, "00001"), badLeader = Damaged(0, "x");
  const std::pair<std::string, Texts> cases[] = {
      {badLeader + good, {Failure(kErrBadISO2709), "CODE=a"}},
      {good + badLeader, {"CODE=a", Failure(kErrBadISO2709)}},
      {good + badDirectory + badLeader + good, {"CODE=a", Failure(kErrBadISO2709), Failure(kErrBadISO2709), "CODE=a"}},
      {good + badLeader + badDirectory + good, {"CODE=a", Failure(kErrBadISO2709), Failure(kErrBadISO2709), "CODE=a"}},
  };
  for (const auto& [input, texts] : cases) EXPECT_EQ(ReadAll(Open(input, Kind("ISO2709"))), texts) << input;
}

// A last record that the end of the file cuts anywhere, in each character set, costs at most itself: the records before
// it are read whole, and it is refused as damaged or, cut before its leader is whole, is no record. A skip over it
// leaves nothing more to read.
TEST_F(ISO2709, ALastRecordCutByTheEndOfTheFileCostsOnlyItself) {
  for (const uint32_t charset : {kCharsetGB18030, kCharsetBIG5, kCharsetUTF8}) {
    const std::string text = InCharset("中文 title 第二", charset);
    const std::string good = ISO2709Record({{"001", "a"}}) + ISO2709Record({{"001", "b"}});
    const std::string last = ISO2709Record({{"001", "zz"}, {"003", "10\037A" + text + "\037b" + text}});
    const Texts whole = ReadAll(Open(good + last, Kind("ISO2709"), charset));
    ASSERT_EQ(whole.size(), 3u);
    for (size_t length = 1; length < last.size(); ++length) {
      const std::string input = good + last.substr(0, length);
      const Texts read = ReadAll(Open(input, Kind("ISO2709"), charset));
      ASSERT_TRUE(read.size() == 2 || read.size() == 3) << length << ": " << testing::PrintToString(read);
      EXPECT_EQ(Texts(read.begin(), read.begin() + 2), Texts(whole.begin(), whole.begin() + 2)) << length;
      // Only its terminator lost, all its fields are there to be read.
      if (read.size() == 3) {
        EXPECT_EQ(read.back(), length + 1 < last.size() ? Failure(kErrBadISO2709) : whole.back()) << length;
      }
      const RawDescPtr raw = Open(input, Kind("ISO2709"), charset);
      (void)ZKF_SkipRawRecordData(raw.get(), 3);
      EXPECT_EQ(ReadAll(raw), Texts{}) << length;
    }
  }
}

// Fewer bytes than a leader of line ends, blanks, end-of-file marks and NUL are no record; a longer tail is a damaged
// one.
TEST_F(ISO2709, AFileMayEndInWhatToolsLeaveBehind) {
  const std::string good = ISO2709Record({{"001", "a"}});
  const std::string tail = Repeated(std::string("\r\n \x1A\0", 5), 5);
  EXPECT_EQ(ReadAll(Open(good + tail.substr(0, kLeaderSize - 1), Kind("ISO2709"))), Texts{"CODE=a"});
  EXPECT_EQ(ReadAll(Open(good + tail.substr(0, kLeaderSize), Kind("ISO2709"))),
            (Texts{"CODE=a", Failure(kErrBadISO2709)}));
}

// A leader alone, of length 0, is a record without values, whether it is read or skipped.
TEST_F(ISO2709, ALeaderOfLengthZeroIsARecordWithoutValues) {
  const std::string leader = Damaged(0, "00000").substr(0, kLeaderSize);
  EXPECT_EQ(ReadAll(OpenAround(leader)), (Texts{"CODE=a", "CODE=c"}));
  const RawDescPtr raw = OpenAround(leader);
  EXPECT_TRUE(ZKF_SkipRawRecordData(raw.get(), 2));
  EXPECT_EQ(ReadAll(raw), Texts{"CODE=c"});
}

// Its length is borne out by the record that follows.
TEST_F(ISO2709, ARecordMayEndInAnotherByteThanItsTerminator) {
  EXPECT_EQ(ReadAll(OpenAround(Damaged(kTerminator, "x"))), (Texts{"CODE=a", "CODE=xx|TITLE=yy", "CODE=c"}));
}

TEST_F(ISO2709, ASkipStopsAtADamagedRecordAndReadingGoesOnAfterIt) {
  const RawDescPtr raw = OpenAround(Damaged(0, "x"));
  EXPECT_FALSE(ZKF_SkipRawRecordData(raw.get(), 2));
  EXPECT_EQ(Z_GetLastError(), kErrBadISO2709);
  EXPECT_EQ(ReadAll(raw), Texts{"CODE=c"});
}

}  // namespace
}  // namespace qmv::test

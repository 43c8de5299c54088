/*
 * These tests write a control file of options, open a raw descriptor with it, have the descriptor
 * write its options out again and compare the two texts. Nearly all go through Rewritten, which
 * returns either the written text or the failure, so one comparison covers both outcomes.
 * EveryOption supplies a full file for the round trips, the injected faults and the damaged lines.
 * The rest look at fields of the opened descriptor, whose defaults also depend on the input kind,
 * the process settings and the host's configuration.
 */
#include <sys/stat.h>
#include <zunkit/fault.h>

#include <filesystem>

#include "foundation/settings.h"
#include "raw_test_support.h"

namespace qmv::test {
namespace {

class ControlFile : public RawTest {
 protected:
  // The settings outlive the fixture, so a test that changes them must not leave them to the next
  // one.
  ~ControlFile() override { SetSettings({}); }

  // Gives null when the options are refused; the reason is then in Z_GetLastError and the bad line
  // in the prompt.
  RawDescPtr OpenOptions(const std::string& options, uint32_t charset = 0) {
    const std::string path = dir.Write("control", options);
    return RawDescPtr(ZKF_OpenRawDesc(1, nullptr, path.c_str(), 0, kCharsetUTF8, charset, nullptr));
  }

  std::string Rewritten(const std::string& options, bool converted = false, uint32_t charset = 0) {
    const RawDescPtr raw = OpenOptions(options, charset);
    std::string path = dir.PathOf("rewritten");
    // The writer takes a name buffer that it may fill, hence the writable `path`. A name that is
    // already there is used as it stands.
    if (!raw || !ZKF_WriteRawControlFile(raw.get(), path.data(), 0, converted)) return Failure(Z_GetLastError());
    return ReadFile(path);
  }

  // None has its default, and all stand as the writer puts them.
  std::string EveryOption() const {
    // The raw string starts with the slash that ends the data path. An option added here must go
    // where the writer puts it, since the tests compare the whole text.
    return Kind("STANDARD") + "BIT_FORMAT_DEFAULT = HTML\nDATA_PATH_DEFAULT = " + dir.path() + R"(/
DATE_CENTURY_DEFAULT = 19
HTML_BASE_DEFAULT = /文件/
XML_SEGMENT_MARK = 段
XML_SENTENCE_MARK = s
XML_NEWLINE_MARK = br
XML_HITSHOW_MARK = hit
XML_KEEP_CDATA = a,b
XML_FILTER_CDATA = ROW
XML_OVERWRITE_PI = TRUE
COLUMN_AUTO_MATCH = TRUE
IGNORE_RECORD_CRYPT = TRUE
FILE_SUFFIX_PRIOR = FALSE
SYNC_CREATE_INDEX = FALSE
THROUGHT_ACCESS = SHARE
CLASS_BIT_STORE = FALSE
CLASS_DOCUMENT_STORE = FALSE
WAIVE_DOCUMENT_REFER = TRUE
WAIVE_OEMFILTER_TEXT = FALSE
MASK_OEMFILTER_ERROR = TRUE
KEEP_TEXT_ACTUAL = FALSE
CHECK_TEXT_ITERATIVE = JOIN2
MULTI_VALUE_SEPARATER = 、
SECTION_TAG_PREFIX = ##
START_RECORD_FROM = 4294967295
PROCESS_RECORD_NUMBER = 5
MAX_ERROR_NUMBER = 6
MAX_COMMIT_NUMBER = 7
COLUMN_NAME_SEQUENCE = BODY,CODE
)";
  }
};

TEST_F(ControlFile, EveryOptionMakesTheRoundTrip) {
  // Unconverted options are written in the character set that they came in. The values outside
  // ASCII, such as the segment mark, are the ones that would show a wrong conversion.
  for (const uint32_t charset : {kCharsetUTF8, kCharsetGB18030}) {
    const std::string options = InCharset(EveryOption(), charset);
    EXPECT_EQ(Rewritten(options, false, charset), options);
  }
}

// Reading fails as a whole, and writing leaves no file.
TEST_F(ControlFile, FailedReadsWritesAndAllocationsAreReported) {
  const std::string path = dir.PathOf("rewritten");
  // The plus signs turn the single flags into integers, so that the list has one type together
  // with the combined flags.
  for (const uint32_t fault : {+kFaultRead, +kFaultAllocation, kFaultWrite | kFaultFlush | kFaultRename}) {
    // Each round lets a later operation fail. If a run makes three reads, rounds 1 to 3 fail and
    // in round 4 the fault finds nothing to strike, which ends the loop after checking an
    // undisturbed run.
    for (uint64_t nth = 1;; ++nth) {
      // A file left from an earlier round would make the check for a leftover fail wrongly.
      std::filesystem::remove(path);
      Z_ArmFault(fault, nth, kFaultOnce);
      const RawDescPtr raw = OpenOptions(EveryOption());
      std::string name = path;
      const bool written = raw && ZKF_WriteRawControlFile(raw.get(), name.data(), 0, 0);
      // Disarmed before the checks, so that their own reads and allocations cannot be struck.
      if (!Z_DisarmFault()) {
        ASSERT_EQ(ReadFile(path), EveryOption()) << fault << ' ' << nth;
        break;
      }
      ASSERT_FALSE(written) << fault << ' ' << nth;
      ASSERT_NE(Z_GetLastError(), 0) << fault << ' ' << nth;
      ASSERT_FALSE(std::filesystem::exists(path)) << fault << ' ' << nth;
    }
  }
}

// Without a name of the caller's, the file is written under a temporary one, in the file made where nothing lay when
// the name was chosen: its user's alone, whatever the umask.
TEST_F(ControlFile, ATemporaryOneIsWrittenInTheFileMadeForItsName) {
  const TempDir shared;
  const RawDescPtr raw = OpenOptions(EveryOption());
  char name[kMaxPath] = "";
  bool written = false;
  {
    const TemporaryFolder temporary(shared.path());
    // With an empty umask nothing narrows the mode, so the 0600 found below must come from the
    // writer itself. The old mask is put back before any assertion can leave the test.
    const mode_t umaskBefore = umask(0);
    written = raw && ZKF_WriteRawControlFile(raw.get(), name, sizeof name, 0);
    umask(umaskBefore);
  }
  ASSERT_TRUE(written) << Z_GetLastError();
  EXPECT_TRUE(std::string_view(name).starts_with(shared.path() + '/'));
  EXPECT_EQ(ReadFile(name), EveryOption());
  struct stat status = {};
  // Looks at the name itself: a symbolic link there would not pass for the file that it points to.
  ASSERT_EQ(lstat(name, &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(ControlFile, TheConvertedFormLeavesOutWhatOnlyTheInputNeeded) {
  std::string expected = EveryOption();
  for (const char* name : {"COLUMN_AUTO", "KEEP_TEXT", "CHECK_TEXT", "SECTION_TAG", "START_RECORD"}) {
    const size_t start = expected.find(name);
    // Removes the whole line, its line break included, from the first place where the shortened
    // name occurs.
    expected.erase(start, expected.find('\n', start) + 1 - start);
  }
  // The input is in GB18030 and the expected text in UTF-8, so the converted form changes the
  // character set as well as leaving options out.
  EXPECT_EQ(Rewritten(InCharset(EveryOption(), kCharsetGB18030), true, kCharsetGB18030), expected);
}

TEST_F(ControlFile, OtherSpellingsAreUnderstood) {
  // Pairs of what is read and what is written after the kind. A byte order mark, comments and
  // blank lines vanish, lists come out with commas, and of a repeated sequence the last one
  // counts. The long runs check that the length of a line does not matter.
  const Fields cases = {
      {"\xEF\xBB\xBF# " + std::string(2000, 'c') + "\r\n\r\n", ""},
      {"WAIVE_DOCUMENT_AFFIX=on\r\n", "WAIVE_DOCUMENT_REFER = TRUE\n"},
      {"XML_SEGMENT_MARK = \"p\"\nXML_KEEP_CDATA = a;b/c", "XML_SEGMENT_MARK = p\nXML_KEEP_CDATA = a,b,c\n"},
      {"COLUMN_NAME_SEQUENCE = KEYS\nCOLUMN_NAME_SEQUENCE = title;" + std::string(2000, ' ') + "CODE",
       "COLUMN_NAME_SEQUENCE = TITLE,CODE\n"},
  };
  for (const auto& [options, written] : cases) EXPECT_EQ(Rewritten(options), Kind("STANDARD") + written);
}

TEST_F(ControlFile, DefaultsThatVaryAreWrittenWhenTheyAreOff) {
  EXPECT_EQ(OpenOptions(Kind("XML"))->checkTextIterative, kRepeatJoin1);
  EXPECT_EQ(RawDescPtr(ZKF_OpenRawDesc(1, nullptr, nullptr, 0, kCharsetUTF8, 0, "xml"))->checkTextIterative, 0);
  // With this setting masking is on by default, so FALSE differs from the default and has to be
  // written out.
  SetSettings({.maskFilterErrors = 1});
  EXPECT_TRUE(OpenOptions("")->maskOEMFilterError);
  const std::string maskOff = Kind("XML") + "MASK_OEMFILTER_ERROR = FALSE\n";
  const std::string bothOff = maskOff + "CHECK_TEXT_ITERATIVE = FALSE\n";
  EXPECT_EQ(Rewritten(bothOff), bothOff);
  // The converted form drops CHECK_TEXT_ITERATIVE even where it is off, since only the original
  // input needed it.
  EXPECT_EQ(Rewritten(bothOff, true), maskOff);
}

TEST_F(ControlFile, BadLinesAreRefusedByNumber) {
  for (const std::string& line :
       Texts{"NO_SUCH_OPTION = 1", "CHECK_TEXT_ITERATIVE = JOIN3", "MULTI_VALUE_SEPARATER = 123456789",
             "START_RECORD_FROM = 0", "MAX_ERROR_NUMBER = 5x", "KEEP_TEXT_ACTUAL = 2", "XML_SEGMENT_MARK = a/b",
             "SECTION_TAG_PREFIX = " + std::string(31, '#'), "HTML_BASE_DEFAULT = " + std::string(1024, 'x')}) {
    // Comments and blank lines count too, so the bad line is the third.
    EXPECT_EQ(Rewritten("#\n\n" + line), Failure(kErrBadControlLine)) << line;
    EXPECT_THAT(LastErrorPrompt(), ::testing::HasSubstr("Line: 3"));
  }
  EXPECT_EQ(Rewritten(Kind("CSV")), Failure(kErrUnknownInputKind));
  EXPECT_EQ(Rewritten("COLUMN_NAME_SEQUENCE = NONE"), Failure(kErrNoSuchColumn));
  EXPECT_EQ(Rewritten(Kind("FULLTEXT") + "COLUMN_NAME_SEQUENCE = CODE"), Failure(kErrBadControlLine));
  EXPECT_EQ(Rewritten("# a comment may hold anything: " + std::string(1, '\0')), Kind("STANDARD"));
}

// A NUL ends no line and no value, so a line that holds one, wherever it is, is refused and none of it is taken.
TEST_F(ControlFile, ALineWithANulIsRefusedByNumber) {
  const std::string options = EveryOption();
  for (size_t at = 0; at < options.size(); ++at) {
    std::string damaged = options;
    // Where the NUL replaces a line break, two lines run together and the number is that of the
    // first. Counting the breaks before `at` in the undamaged text gives just that.
    damaged[at] = '\0';
    EXPECT_EQ(Rewritten(damaged), Failure(kErrBadControlLine)) << at;
    EXPECT_EQ(LastErrorPrompt(), "Line: " + std::to_string(std::count(options.begin(), options.begin() + at, '\n') + 1))
        << at;
  }
}

TEST_F(ControlFile, TheRecordSizeLimitFollowsTheConfiguredMemory) {
  // The values fit one megabyte for each 32 of memory, kept between 1 and 255: 31 gives 1 rather
  // than 0, 64 gives 2, and 8192 gives 255 rather than 256.
  for (const auto& [memory, megabytes] : {std::pair(31u, 1u), {64, 2}, {8192, 255}}) {
    host.config.memorySize = memory;
    EXPECT_EQ(OpenOptions("")->recordSizeLimit, megabytes << 20);
  }
}

}  // namespace
}  // namespace qmv::test

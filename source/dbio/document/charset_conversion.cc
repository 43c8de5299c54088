// Converting column values and files between character sets, one character at a time. A 0 byte ends either.

#include <qmvkernel/documents.h>

#include <utility>

#include "document/markup/document_input.h"
#include "kit/files.h"

using namespace qmv;

namespace {

// How much of the text from a failing character on is reported.
constexpr size_t kReportedLength = 56;
constexpr size_t kLongestClaimedChar = 4;

struct Conversion {
  uint32_t charset;
  uint32_t codePage;  // counts when there is no charset
  uint32_t target;
  uint32_t options;
};

// `consumed` counts source bytes and `length` output bytes, and the two may differ. A character
// copied as it stands gets no NUL, so read the result through text().
struct ConvertedChar {
  size_t consumed = 0;
  size_t length = 0;
  char bytes[kCharBufferSize];

  std::string_view text() const { return {bytes, length}; }
};

// Takes the next character, of which there must be one.
[[nodiscard]] bool ConvertNext(DocumentInput& input, const Conversion& conversion, ConvertedChar& converted) {
  const int first = input.Peek();
  // A byte without the high bit is copied as it is, whatever the charsets; only the others reach a
  // translator.
  if (!IsHighByte(first)) {
    converted.consumed = converted.length = 1;
    converted.bytes[0] = static_cast<char>(input.Take());
    return true;
  }
  const auto& [charset, codePage, target, options] = conversion;
  converted.consumed =
      charset ? Z_TranslateCode(input.Ahead(kCharBufferSize).data(), charset, converted.bytes, target, options)
              : Z_TranslateCharsub(first, codePage, converted.bytes, target, options);
  if (converted.consumed == 0) {
    // After a failed read the reader's own error stands; only a character that was really there is
    // reported as untranslatable.
    if (!input.failed())
      Z_SetLastErrorEx(kErrUntranslatable, std::string(input.Ahead(kReportedLength)).c_str(), charset);
    return false;
  }
  converted.length = std::strlen(converted.bytes);
  input.Skip(converted.consumed);
  return true;
}

// --- Files ---

// Returns the bytes written, or -1.
[[nodiscard]] int32_t TranslateInto(DocumentInput& input, const Conversion& conversion, const char* outputPath) {
  // The signature is not text: left in, it would be translated as the first character.
  if (conversion.charset == kCharsetUTF8 && StartsWithSignature(input.Ahead(kByteOrderMark.size())))
    input.Skip(kByteOrderMark.size());
  uint64_t written = 0;
  const bool isWritten = WriteDocumentFile(outputPath, [&](ZKS_ByteIO& output) {
    const auto put = [&](std::string_view bytes) {
      written += bytes.size();
      return PutIOBytes(output, bytes.data(), bytes.size());
    };
    if (conversion.target == kCharsetUTF8 && (conversion.options & kTranslateWithSignature)) put(kSwappedByteOrderMark);
    for (ConvertedChar converted; input.Peek() > 0;) {
      if (!ConvertNext(input, conversion, converted) || !put(converted.text())) return false;
    }
    // A failed read also ends the loop, so it has to be told apart from the end of the text here.
    return !input.failed();
  });
  // The count is capped because -1 means failure: 3,000,000,000 bytes written are returned as
  // 2,147,483,647.
  return isWritten ? static_cast<int32_t>(std::min<uint64_t>(written, INT32_MAX)) : -1;
}

// The source is not touched until a complete translation takes its name.
[[nodiscard]] int32_t TranslateInPlace(DocumentInput& input, const Conversion& conversion, const char* path) {
  // The draft is made in the source's own folder so that the rename stays within one file system.
  // A bare file name has no folder part and uses ".".
  const std::string folder(path, Z_GetFileNamePathLength(path));
  TempFile draft;
  if (!draft.Name(nullptr, folder.empty() ? "." : folder.c_str())) return -1;
  const int32_t written = TranslateInto(input, conversion, draft.path());
  return written >= 0 && Z_RenameFile(draft.path(), path) ? written : -1;
}

// --- Column values ---

struct TextPosition {
  uint64_t offset = 0;
  uint32_t line = 0;
  uint32_t column = 0;

  void Advance(size_t length, bool isLineFeed) {
    offset += length;
    line += isLineFeed;
    column = isLineFeed ? 0 : column + static_cast<uint32_t>(length);
  }
  [[nodiscard]] bool HasReached(uint32_t otherLine, uint32_t otherColumn) const {
    return std::pair(line, column) >= std::pair(otherLine, otherColumn);
  }
};

// Moves hits from source to output positions as the conversion passes them.
struct HitMover {
  // Rewritten in place. Only hits[done] is ever looked at, so the hits must come in ascending
  // order and not overlap.
  std::span<ZKU_HitPoint> hits;
  bool hasPlaces = false;
  size_t done = 0;
  bool isOpen = false;
  // Worked out when the span opens, because its source offset is overwritten with the output
  // offset at that moment.
  uint64_t sourceEnd = 0;  // of an open span

  // Call this before each character and AfterCharacter once both positions have moved past it. A
  // start inside a character moves to the next one: with a three-byte character at 10, a hit at 11
  // opens at 13.
  void BeforeCharacter(const TextPosition& source, const TextPosition& output) {
    if (isOpen || done == hits.size()) return;
    ZKU_HitPoint& hit = hits[done];
    isOpen =
        hasPlaces ? source.HasReached(hit.place.startLine, hit.place.startColumn) : source.offset >= hit.span.offset;
    if (isOpen && hasPlaces) {
      hit.place.startLine = static_cast<uint16_t>(output.line);
      hit.place.startColumn = static_cast<uint16_t>(output.column);
    } else if (isOpen) {
      sourceEnd = uint64_t{hit.span.offset} + hit.span.firstLength + hit.span.secondLength;
      hit.span.offset = static_cast<uint32_t>(output.offset);
    }
  }

  // The end is exclusive and is tested only between characters, so a hit that ends inside a
  // character takes in all of it, and an empty hit still covers one character.
  void AfterCharacter(const TextPosition& source, const TextPosition& output) {
    if (!isOpen) return;
    ZKU_HitPoint& hit = hits[done];
    if (hasPlaces ? !source.HasReached(hit.place.endLine, hit.place.endColumn) : source.offset < sourceEnd) return;
    if (hasPlaces) {
      hit.place.endLine = static_cast<uint16_t>(output.line);
      hit.place.endColumn = static_cast<uint16_t>(output.column);
    } else {
      // `secondLength` keeps its value and `firstLength` takes up the whole change: lengths 4 and
      // 2 whose text becomes 9 bytes end as 7 and 2.
      hit.span.firstLength = static_cast<uint16_t>(output.offset - hit.span.offset - hit.span.secondLength);
    }
    isOpen = false;
    ++done;
  }
};

// Without usable hits the mover is empty: both of its steps then return at once, and the request's
// hit count stays as it was.
HitMover MoverFor(const ZKS_ConvertColumn& request) {
  if (!request.hits || request.hitCount <= 0 || (request.hitMode != kHitPlaces && request.hitMode != kHitSpans))
    return {};
  return {{request.hits, static_cast<size_t>(request.hitCount)}, request.hitMode == kHitPlaces};
}

// Whether the last bytes of the text begin a character that they do not complete.
[[nodiscard]] bool AtCutCharacter(DocumentInput& input, uint32_t charset) {
  // A lead byte near the end whose character length comes out as 1 lacks its trail bytes.
  // ConvertValue then stops and succeeds without them, so a value cut in mid-character still
  // converts. With four or more bytes left, a bad sequence goes to ConvertNext and fails there.
  if (!IsLeadByte(input.Peek(), charset)) return false;
  std::string_view rest = input.Ahead(kLongestClaimedChar);
  rest = rest.substr(0, rest.find('\0'));
  return rest.size() < kLongestClaimedChar && CharLength(rest, charset) == 1;
}

// Hands `put` each converted character with its offset, and returns the output's length or -1.
template <typename Put>
[[nodiscard]] int32_t ConvertValue(DocumentInput& input, ZKS_ConvertColumn& request, uint32_t options, Put&& put) {
  const Conversion conversion = {request.sourceCharset, 0, request.targetCharset, options};
  HitMover mover = MoverFor(request);
  // Runs on failure too. The caller gets the number of hits moved completely; one still open at
  // the end is not counted.
  const ScopeExit reportHits([&] {
    if (!mover.hits.empty()) request.hitCount = static_cast<int32_t>(mover.done);
  });
  TextPosition source, output;
  for (ConvertedChar converted; input.Peek() > 0 && !AtCutCharacter(input, conversion.charset);) {
    mover.BeforeCharacter(source, output);
    if (!ConvertNext(input, conversion, converted)) return -1;
    // Equality is refused as well, which keeps a byte for the NUL: a capacity of 10 takes 9 bytes.
    // The limit holds for files too, and a capacity of zero or less refuses the first character.
    if (std::cmp_greater_equal(output.offset + converted.length, int32_t{request.outputCapacity})) {
      // In file mode the source is a path, so `sourceLength` does not measure it.
      const size_t length =
          request.fileMode || request.sourceLength < 0 ? int32_t{kMaxErrorPrompt} : request.sourceLength;
      Z_SetLastErrorEx(kErrNoRoomForText, std::string(FieldText({request.source, length})).c_str(), conversion.charset);
      return -1;
    }
    if (!put(output.offset, converted.text())) return -1;
    const bool isLineFeed = converted.text() == "\n";
    source.Advance(converted.consumed, isLineFeed);
    output.Advance(converted.length, isLineFeed);
    mover.AfterCharacter(source, output);
  }
  return input.failed() ? -1 : static_cast<int32_t>(output.offset);
}

[[nodiscard]] int32_t ConvertInMemory(ZKS_ConvertColumn& request, uint32_t options) {
  DocumentInput input;
  input.OpenText(request.source && request.sourceLength >= 0
                     ? FieldText({request.source, static_cast<size_t>(request.sourceLength)})
                     : TextOrEmpty(request.source));
  // Makes an empty result a valid string; with no capacity, nothing may be written.
  if (request.outputCapacity > 0) request.output[0] = '\0';
  return ConvertValue(input, request, options, [&](uint64_t offset, std::string_view bytes) {
    // The NUL moves along with the text, so the output is terminated even when a later character
    // fails.
    request.output[offset + bytes.copy(request.output + offset, bytes.size())] = '\0';
    return true;
  });
}

// The output is written through the handle that made it, so that nothing laid under its name meanwhile is written
// through.
[[nodiscard]] int32_t ConvertIntoFile(ZKS_ConvertColumn& request, uint32_t options) {
  DocumentInput input;
  // The source is opened first, so that one that cannot be opened leaves no temporary file behind.
  if (!input.Open({request.source, true})) return -1;
  // `output` receives the new file's path here and must have room for kMaxPath bytes;
  // `outputCapacity` limits the file's content instead.
  FilePtr file(Z_CreateTempFile(request.output, kMaxPath, nullptr, nullptr));
  if (!file) return -1;
  int32_t length = -1;
  const bool isWritten = WriteDocumentFile(std::move(file), [&](ZKS_ByteIO& output) {
    length = ConvertValue(input, request, options, [&](uint64_t, std::string_view bytes) {
      return PutIOBytes(output, bytes.data(), bytes.size());
    });
    return length >= 0;
  });
  return isWritten ? length : -1;
}

}  // namespace

ZKF_NODISCARD int32_t ZKF_ConvertColumn(ZKS_ConvertColumn* request, uint32_t options) {
  if (!request || !request->output) {
    Fail(kErrNoRoomForText);
    return -1;
  }
  return Guarded(-1, [&] { return (request->fileMode ? ConvertIntoFile : ConvertInMemory)(*request, options); });
}

ZKF_NODISCARD int32_t ZKF_TranslateFile(const char* sourcePath, uint32_t sourceCharset, uint32_t sourceCharsub,
                                        const char* outputPath, uint32_t targetCharset, uint32_t options) {
  return Guarded(-1, [&] {
    const Conversion conversion = {sourceCharset, sourceCharsub, targetCharset, options};
    DocumentInput input;
    if (!input.Open({sourcePath, true})) return -1;
    if (!outputPath || !*outputPath) return TranslateInPlace(input, conversion, sourcePath);
    // Writing straight to the source's own path would overwrite the file while it is still being
    // read, so that case goes through a draft.
    return (Z_IsSameFilePath(sourcePath, outputPath) ? TranslateInPlace : TranslateInto)(input, conversion, outputPath);
  });
}

// Documents: HTML and XML as plain text, the places of hits in them, and conversion between character sets.
//
// A failure sets the calling thread's last error (<qmvkernel/errors.h>). Character sets and conversion options are
// those of <zunkit/charset.h>; an output character set of 0 leaves the text in the document's own.
#pragma once

#include <qmvkernel/export.h>
#include <qmvkernel/raw_records.h>

ZKF_BEGIN_DECLS

// --- Filters ---

// Writes the text of an HTML document to the file `outputPath`, laid out as the indexes of `lexicalVersion` see it.
// `source` is the document, or its path when `sourceIsFile` is set. `title` (may be null) receives the whole characters
// of the first title that fit `titleSize` bytes with a NUL. Returns 1, or 0 after deleting the output file.
ZKF_NODISCARD ZKF_API int ZKF_FilterHTML(const char* source, int sourceIsFile, const char* outputPath, char* title,
                                         uint32_t titleSize, uint32_t outputCharset, uint16_t lexicalVersion);

// The same for an XML document, whose "<?zun-parser" instruction names the elements that mark segments, sentences and
// line breaks, and says what becomes of CDATA sections.
ZKF_NODISCARD ZKF_API int ZKF_FilterXML(const char* source, int sourceIsFile, const char* outputPath,
                                        uint32_t outputCharset, uint16_t lexicalVersion);

// --- Hits ---

enum {
  kHitPlaces = 2,   // a hit is a ZKU_HitPoint.place
  kHitSpans = 4,    // a hit is a ZKU_HitPoint.span
  kHitRewrite = 8,  // hits are marked in the document itself
};

// Offsets, lines and columns count from 0, and in bytes.
typedef union ZKU_HitPoint {
  struct {
    uint32_t offset;
    uint16_t firstLength, secondLength;  // the hit's length is their sum, modulo 65536 in a result
  } span;
  struct {
    uint16_t startLine, startColumn, endLine, endColumn;
  } place;
} ZKU_HitPoint;
static_assert(sizeof(ZKU_HitPoint) == 8, "hosts rely on this layout");

enum { kTraceTextInMemory = 4 };

#pragma pack(push, 1)
typedef struct ZKS_TraceEnv {
  void* context;      // as given to the trace procedure
  uint32_t textKind;  // kTraceTextInMemory
  const char* text;   // the filtered text; it need not end in a NUL, and is gone when the locator returns
  uint32_t length;
} ZKS_TraceEnv;
#pragma pack(pop)
static_assert(sizeof(ZKS_TraceEnv) == 24, "hosts rely on this layout");

// Finds the hits in a filtered text and returns their count, negative on failure. `*hits` gets their spans in ascending
// order. The array stays the host's and must be writable, for it receives the results. Setting `*countOnly` says that
// no positions are wanted.
typedef int32_t (*ZKF_HitLocator)(ZKS_TraceEnv* env, const ZKU_HitPoint** hits, int* countOnly);

// Filters the document at `path` and asks `locator` for the hits in its text.
//
// With kHitPlaces or kHitSpans in `flags` it returns how many entries at the front of the locator's array now tell
// where the hits lie in the document; a place ends at the hit's last byte. A hit that begins inside another is left
// out. With kHitRewrite it rewrites the document with its hits marked and returns 0: HTML gets anchors and red type,
// XML the element that its instruction names as HitShowMark (without one the flag is ignored). -1 on failure.
typedef int32_t (*ZKF_TraceProc)(const char* path, int flags, uint32_t outputCharset, uint16_t lexicalVersion,
                                 ZKF_HitLocator locator, void* context);

// Returns 1 and the trace procedure for the host's "HTML" or "XML" format; 0 and null for any other.
ZKF_NODISCARD ZKF_API int ZKF_CheckTraceProc(uint16_t formatId, ZKF_TraceProc* proc);

// --- Character sets ---

// An option of ZKF_TranslateFile: UTF-8 output begins with the signature EF BF BE.
enum { kTranslateWithSignature = 0x8000 };

#pragma pack(push, 4)
typedef struct ZKS_ConvertColumn {
  const char* source;  // the text, or its file's path
  uint32_t sourceCharset;
  int32_t sourceLength;  // negative: up to the NUL, which ends the text in any case; ignored for a file
  char* output;          // for files 260 bytes, which receive the path of a temporary file that the host deletes
  uint32_t targetCharset;
  int32_t outputCapacity;  // for files too; the output stays shorter, so that a NUL fits
  uint32_t fileMode;       // not 0: source and output are files
  ZKU_HitPoint* hits;      // may be null; positions in the source become positions in the output
  int32_t hitCount;        // on return, how many have been moved
  uint32_t hitMode;        // kHitPlaces, here ending behind the hit's last byte, or kHitSpans
} ZKS_ConvertColumn;
#pragma pack(pop)
static_assert(sizeof(ZKS_ConvertColumn) == 52, "hosts rely on this layout");

// Converts a column value, dropping a last character that is cut short. Returns the length of the output, or -1.
ZKF_NODISCARD ZKF_API int32_t ZKF_ConvertColumn(ZKS_ConvertColumn* request, uint32_t options);

// Converts a file up to its first 0 byte, without its UTF-8 signature. A `sourceCharset` of 0 means the code page
// `sourceCharsub`. An `outputPath` that is null, empty or the source itself means in place, and a failure then leaves
// the source as it was. Returns the bytes written, or -1.
ZKF_NODISCARD ZKF_API int32_t ZKF_TranslateFile(const char* sourcePath, uint32_t sourceCharset, uint32_t sourceCharsub,
                                                const char* outputPath, uint32_t targetCharset, uint32_t options);

ZKF_END_DECLS

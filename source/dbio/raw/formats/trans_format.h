// TRANS, the binary form of raw records. Integers are little-endian.
//
//   file header     optional. It looks like a record header whose four words are all ones, and whose 20-byte password
//                   holds: 8, 0, the name of the character set in 14 bytes, the version as a float
//   a 0 byte        before every record but one at offset 0; it also ends the columns of the record before
//   record header   u32 source offset (low half), u32 source length, u32 security code, u32 group code,
//                   u16 L; then, when L > 1, the password and its NUL
//   column block    the byte 1, u16 H, u32 D; H bytes of texts, each with its NUL: the name, then optional "FORMAT=",
//                   "STORAGE=" and "ENCRYPT=" attributes; D bytes of data
//
// A first column "DOCID" carries the document number, and as its storage the source offset's high half. The ENCRYPT
// text is "check.nonce.method" in hexadecimal: the data was compressed unless the method is 0, and then scrambled
// unless check word and nonce both are.
#pragma once

#include <zunkit/charset.h>

#include <array>
#include <span>
#include <string_view>

namespace qmv::trans {

constexpr uint8_t kRecordEnd = 0;
constexpr uint8_t kColumnTag = 1;
constexpr size_t kRecordHeaderSize = 18;
constexpr size_t kBlockLengthsSize = 6;

constexpr uint32_t kFileHeaderWord = UINT32_MAX;
constexpr size_t kExtensionSize = 20;
constexpr uint16_t kExtensionKind = 8;
constexpr size_t kCharsetNameSize = 14;
constexpr float kVersion = 6.5f;

constexpr std::pair<uint32_t, std::string_view> kCharsetNames[] = {
    {kCharsetGB18030, "GB18030"}, {kCharsetBIG5, "BIG5"}, {kCharsetUTF8, "UTF8"}};

constexpr std::string_view kFormatAttribute = "FORMAT=";
constexpr std::string_view kStorageAttribute = "STORAGE=";
constexpr std::string_view kEncryptAttribute = "ENCRYPT=";

// The compression methods that the format admits; null for any other code.
[[nodiscard]] constexpr const char* MethodName(uint32_t code) {
  constexpr std::pair<uint32_t, const char*> kMethods[] = {{11, "LZWV"}, {12, "LZSS"}, {13, "LZSSV12-4"}, {14, "GZIP"}};
  for (const auto& [known, name] : kMethods) {
    if (code == known) return name;
  }
  return nullptr;
}

// Scrambling keeps a column from being loaded under another key. It is no encryption: the file holds all that undoes
// it.
constexpr uint32_t kCheckConstant = 0x5A17C3E9;
constexpr uint32_t CheckWord(uint32_t columnKey, uint32_t nonce) { return columnKey + kCheckConstant - nonce; }

// All zeros leaves data as it is.
struct Scrambler {
  std::array<char, 4> key = {};
  uint32_t phase = 0;

  // Its own inverse. It goes on from piece to piece of one column.
  void Apply(std::span<char> data) {
    if (!IsOn()) return;
    for (char& byte : data) byte = static_cast<char>(byte ^ key[phase++ % key.size()]);
  }
  [[nodiscard]] bool IsOn() const { return key != decltype(key){}; }
};

constexpr Scrambler MakeScrambler(uint32_t checkWord, uint32_t nonce, std::string_view encryptText) {
  const auto first = static_cast<char>(checkWord ? checkWord : kCheckConstant);
  return {{first, encryptText[1], encryptText[2], encryptText[3]}, nonce};
}

}  // namespace qmv::trans

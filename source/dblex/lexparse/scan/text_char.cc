// The characters from 0x81 on, which the support library classifies.

#include "lexparse/scan/text_char.h"

namespace qmv {

TextChar ReadHighTextChar(const char* at, const char* end, uint32_t charset) {
  constexpr uint8_t kFirstHanLead = 0xE5, kLastHanLead = 0xE9;  // U+5000 to U+9FFF
  constexpr uint8_t kSurrogateLead = 0xED, kFirstSurrogateTrail = 0xA0;
  TextChar character = {Z_CharLength(at, end - at, charset)};
  if (!character.IsWide()) {
    character.kind = KindOfByte(*at);
    return character;
  }
  if (charset == kCharsetUTF8 && character.length == 3) {
    const auto lead = static_cast<uint8_t>(at[0]);
    if (lead >= kFirstHanLead && lead <= kLastHanLead) return {character.length, kCharIdeograph};
    // Half a surrogate pair has no class, and asking would look past `end` for the other half.
    if (lead == kSurrogateLead && static_cast<uint8_t>(at[1]) >= kFirstSurrogateTrail) return character;
  }
  character.kind = Z_ClassifyChar(at, charset, &character.detail);
  return character;
}

}  // namespace qmv

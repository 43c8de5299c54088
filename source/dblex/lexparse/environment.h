// Small services on a lexical environment.
#pragma once

#include <qmvkernel/lexical.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "kit/ascii.h"
#include "lexman/dictionary_cache.h"

namespace qmv {

// The largest numbers that two-byte positions hold.
inline void SetDefaultLimits(ZKS_LEXENV& env) {
  env.paragraphLimit = env.sentenceLimit = UINT16_MAX - 1;
  env.positionLimit = UINT16_MAX;
}

// Sets settings.tunedSign as ZKF_TuneLexicalSign does, whatever the character set. Fails only when the segment
// dictionary that the settings name cannot be had.
[[nodiscard]] bool TuneSign(const ZKS_LexDictionary* dictionary, ZKS_WordParseEnv& settings);

// Below the lattice sign the segmenters take an ideograph for two bytes, so a UTF-8 character is cut apart or lost and
// its terms are found by no query. So such a sign is refused for what is still to be indexed, with
// kErrSignBelowCharset and a prompt of `subject` (if any) and the sign, as "ID=3, SIGN=4". Indexes that exist keep
// their sign, since their terms were cut by it.
[[nodiscard]] bool CheckTunedSign(const ZKS_WordParseEnv& settings, const std::string& subject = {});

// An encrypted segment dictionary stands for "no word dictionaries": gives it back, and the custom one with it.
void DropEncryptedDictionary(ZKS_LEXENV& env);

// The environment counts a text's bytes in 32 bits. A text of 4 GiB or more is parsed through its first UINT32_MAX
// bytes, as what lies beyond a column's limit is not indexed, where its length cut to 32 bits would leave only a few of
// them. Every length taken of the unread text fits 32 bits from then on.
inline void StartText(ZKS_LEXENV& env, std::string_view text) {
  env.cursor = text.data();
  env.remaining = static_cast<uint32_t>(std::min<size_t>(text.size(), UINT32_MAX));
}

inline std::string_view UnreadText(const ZKS_LEXENV& env) { return {env.cursor, env.remaining}; }

// Stops at the end of the text. Returns how far the cursor moved.
inline uint32_t MoveCursor(ZKS_LEXENV& env, uint32_t bytes) {
  if (bytes > env.remaining) bytes = env.remaining;
  env.cursor += bytes;
  env.remaining -= bytes;
  return bytes;
}

inline uint32_t LeadingSpace(std::string_view text) {
  return static_cast<uint32_t>(std::ranges::find_if_not(text, IsAsciiSpace) - text.begin());  // Of the unread text.
}

}  // namespace qmv

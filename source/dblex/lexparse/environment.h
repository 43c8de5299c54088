// Small services on a lexical environment.
#pragma once

#include <qmvkernel/lexical.h>

#include <algorithm>
#include <string_view>

#include "kit/ascii.h"
#include "lexman/dictionary_cache.h"

namespace qmv {

// The largest numbers that two-byte positions hold.
inline void SetDefaultLimits(ZKS_LEXENV& env) {
  env.paragraphLimit = env.sentenceLimit = UINT16_MAX - 1;
  env.positionLimit = UINT16_MAX;
}

// An encrypted segment dictionary stands for "no word dictionaries": gives it back, and the custom one with it.
void DropEncryptedDictionary(ZKS_LEXENV& env);

inline std::string_view UnreadText(const ZKS_LEXENV& env) { return {env.cursor, env.remaining}; }

// Stops at the end of the text. Returns how far the cursor moved.
inline uint32_t MoveCursor(ZKS_LEXENV& env, uint32_t bytes) {
  if (bytes > env.remaining) bytes = env.remaining;
  env.cursor += bytes;
  env.remaining -= bytes;
  return bytes;
}

inline uint32_t LeadingSpace(std::string_view text) {
  return std::ranges::find_if_not(text, IsAsciiSpace) - text.begin();
}

}  // namespace qmv

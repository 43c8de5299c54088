// Moving a trace over the bytes of one token: its lines, columns and offsets, and where in them the hit lies.
#pragma once

#include <qmvkernel/lexical.h>

#include <string_view>

namespace qmv {

// Begins the hit if the counters stand at the target.
void NoteTarget(ZKS_LEXTRACE& trace);

// Counts the lines, columns and offsets of bytes that belong to no token.
void TraceSkip(ZKS_LEXTRACE& trace, std::string_view source);

// Walks `source`, in which the characters of the token's `text` lie in order among others, and returns the bytes
// passed: all, unless the hit ends within the text or a NUL comes. Where the token does not count as one word, each of
// its multibyte characters takes a word position here.
uint32_t TraceAdvance(ZKS_LEXTRACE& trace, std::string_view text, std::string_view source);

}  // namespace qmv

// Reading the inside of a tag, for HTML and XML alike. The first '>' ends a tag even inside quotes, so a tag is the
// same length whether its attributes are read or skipped.
//
// `read` gives the next byte, or a negative value at the end of the input; `byte` is the one read last.
#pragma once

#include <string>
#include <string_view>

#include "document/markup/whole_chars.h"

namespace qmv {

constexpr size_t kMaxAttributeName = 63;
constexpr size_t kMaxAttributeValue = 255;

enum class TagEnd {
  kCut,    // The input ended first.
  kPlain,  // >
  kEmpty,  // />
};

template <typename Read>
TagEnd SkipToTagEnd(int byte, uint32_t charset, Read&& read) {
  bool afterSlash = false;
  for (; byte != '>'; byte = read()) {
    if (byte < 0 || !SkipTrailBytes(byte, charset, read)) return TagEnd::kCut;
    if (!IsAsciiSpace(byte)) afterSlash = byte == '/';
  }
  return afterSlash ? TagEnd::kEmpty : TagEnd::kPlain;
}

// Skips to a '>' after two or more of `closer`, of which `seen` came just before `byte`. False when the input ends.
template <typename Read>
[[nodiscard]] bool SkipToDoubledEnd(int byte, char closer, size_t seen, uint32_t charset, Read&& read) {
  for (; byte != '>' || seen < 2; byte = read()) {
    if (byte < 0 || !SkipTrailBytes(byte, charset, read)) return false;
    seen = byte == closer ? seen + 1 : 0;
  }
  return true;
}

struct AttributeSyntax {
  bool takesSingleQuotes = true;
  size_t maxValue = kMaxAttributeValue;

  [[nodiscard]] constexpr bool IsQuote(int byte) const { return byte == '"' || (byte == '\'' && takesSingleQuotes); }
};

// Collects whole characters, as many as fit `limit`, until `ends` holds for a byte; returns that byte.
template <typename Read, typename Ends>
[[nodiscard]] int ReadCharsUntil(int byte, uint32_t charset, std::string& text, size_t limit, Read&& read,
                                 Ends&& ends) {
  text.clear();
  for (bool isFull = false; byte >= 0 && !ends(byte); byte = read()) {
    const size_t kept = text.size();
    if (!AppendWholeChar(text, byte, charset, read)) return -1;
    isFull = isFull || text.size() > limit;
    if (isFull) text.resize(kept);
  }
  return byte;
}

// Hands `take` each trimmed name and value. A name runs to its '=', so one without a value joins the next. Returns the
// byte that stopped the reading: '>', a quote in a name, a second '=', or a negative value. `take` may change
// `charset`.
template <typename Read, typename Take>
[[nodiscard]] int ReadAttributes(int byte, const uint32_t& charset, AttributeSyntax syntax, Read&& read, Take&& take) {
  std::string name, value;
  for (;;) {
    while (IsAsciiSpace(byte)) byte = read();
    byte = ReadCharsUntil(byte, charset, name, kMaxAttributeName, read,
                          [&](int next) { return next == '=' || next == '>' || syntax.IsQuote(next); });
    if (byte != '=') return byte;

    do byte = read();
    while (IsAsciiSpace(byte));
    const int quote = syntax.IsQuote(byte) ? byte : 0;
    byte = ReadCharsUntil(quote ? read() : byte, charset, value, syntax.maxValue, read, [&](int next) {
      return next == '>' || (quote ? next == quote : next == '=' || IsAsciiSpace(next));
    });
    if (byte < 0 || byte == '=') return byte;

    const bool hasStrayQuote = !quote && value.find('"') < value.find_last_not_of('"');
    if (!quote) std::erase(value, '"');
    if (!hasStrayQuote) take(TrimAscii(name), TrimAscii(value));
    if (byte == '>') return byte;
    byte = read();
  }
}

}  // namespace qmv

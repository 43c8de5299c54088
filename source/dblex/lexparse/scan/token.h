// Tokens: what a scanner cuts from the text, before it becomes terms. ZKS_TokenDesc, which describes one, is public
// because a trace record keeps a copy.
#pragma once

#include <qmvkernel/lexical.h>

#include <cstddef>
#include <cstdint>

namespace qmv {

static_assert(sizeof(ZKS_TokenDesc) == 36 && offsetof(ZKS_TokenDesc, ideographFlag) == 16);

enum TokenType : uint32_t {
  kTokenNone = 0,  // only white space was left
  kTokenWord = 1,  // begins with an ASCII letter or digit, a wildcard or a character reference
  kTokenLeftParen = 2,
  kTokenRightParen = 3,
  kTokenAmpersand = 4,
  kTokenBar = 5,
  kTokenCircumflex = 6,
  kTokenEnd = 7,  // nothing left, or a NUL
  kTokenSymbol = 8,
  kTokenIdeographs = 9,
  kTokenSentencePunct = 11,  // ! , . ; ?
  kTokenWideSentencePunct = 12,
  kTokenWideWord = 13,  // begins with a multibyte letter or digit
  kTokenWideSymbol = 14,
  kTokenBreak = 15,     // between paragraphs; its text is one line feed
  kTokenWideChar = 16,  // a multibyte character that stands alone
};

// A token ends once its text has this many bytes. The character that reaches the mark is taken whole.
constexpr uint32_t kMaxTokenText = 5000;
// Room for the longest token after SplitAtConnectors has parted it.
constexpr uint32_t kTokenBufferSize = 10240;

}  // namespace qmv

// From tokens to terms: what kind of term each type of token gives, and how many positions it takes.

#include "lexparse/parse_driver.h"

#include <algorithm>

#include "kit/ascii.h"
#include "kit/bytes.h"
#include "lexparse/environment.h"
#include "lexparse/position_rules.h"
#include "lexparse/scan/connector_split.h"
#include "lexparse/scan/scanner.h"
#include "lexparse/scan/split_parts.h"
#include "lexparse/segment/run_segmentation.h"
#include "lexparse/stem/stemmer.h"
#include "lexparse/term_filters.h"

namespace qmv {
namespace {

// After a scheme come the three tokens of "://", and then the host name.
constexpr std::string_view kSchemeEnd = "://";
constexpr uint32_t kTokensToHostName = 4;

[[nodiscard]] bool IsNumberWord(const ZKS_LEXENV& env, std::string_view word, bool wide) {
  if (!word.empty() && IsAsciiLetter(word[0])) return false;
  if (env.sign >= kSignUnicodeScanner) {
    // A word of ASCII digits is one in every character set; only the others need reading character by character.
    return (!word.empty() && std::ranges::all_of(word, IsAsciiDigit)) || Z_IsNumberStr(word.data(), -1, env.charset);
  }
  if (!wide) return IsAsciiNumber(word);
  return env.charset == kCharsetGB18030 ? IsGBFullWidthNumber(word)
                                        : env.charset == kCharsetBIG5 && IsBIG5FullWidthNumber(word);
}

// The length of the first label and its point, in a host name of three labels or more; else 0.
size_t FirstLabelLength(std::string_view name) {
  const size_t first = name.find('.');
  return first != name.npos && name.find('.', first + 1) < name.size() - 1 ? first + 1 : 0;
}

constexpr uint32_t kNodesPerBlock = 32;

// Most terms are so short that one move of a fixed size copies them. So many bytes must be readable at `text`.
constexpr size_t kShortTermBytes = 16;

void SetPaddedTermText(ZKS_LEXTERM& term, std::string_view text) {
  if (text.size() > kShortTermBytes) return SetTermText(term, text);
  // Word by word, as the scanner stored them.
  StoreLE<uint64_t>(term.text, LoadLE<uint64_t>(text.data()));
  StoreLE<uint64_t>(term.text + sizeof(uint64_t), LoadLE<uint64_t>(text.data() + sizeof(uint64_t)));
  term.text[text.size()] = '\0';
}

class TokenLoop {
 public:
  TokenLoop(ZKS_LEXENV& env, TermChain& chain)
      : env_(env), chain_(chain), at_{env.startParagraph, env.startSentence, env.startPosition, 0, &env} {}

  // Whether every term of the chain IsPlainTerm.
  [[nodiscard]] bool HasOnlyPlainTerms() const { return hasOnlyPlainTerms_; }

  [[nodiscard]] bool Run() {
    env_.prevToken = nullptr;
    env_.splitCountdown = 0;
    while (env_.remaining > 0 && !env_.failed) {
      ++tokenNumber_;
      if (env_.splitCountdown) --env_.splitCountdown;
      length_ = ScanToken(token_, text_, env_);
      const uint32_t span = token_.type == kTokenEnd ? env_.remaining : token_.skipped + length_;
      TakeToken();
      const bool isBreak =
          token_.type == kTokenSentencePunct || token_.type == kTokenWideSentencePunct || token_.type == kTokenBreak;
      env_.prevToken = isBreak ? nullptr : env_.cursor;
      env_.consumed += MoveCursor(env_, std::max(span, 1u));
      if (token_.type == kTokenWord) WatchForHostName();
    }
    return !env_.failed;
  }

 private:
  void TakeToken() {
    const bool isBlanked = env_.blankPunct && token_.punctFlag;
    switch (token_.type) {
      case kTokenWord:
      case kTokenWideWord: return TakeWord();
      case kTokenIdeographs: return TakeRun();
      case kTokenSentencePunct:
      case kTokenWideSentencePunct:
        AddToken(kTermSentenceMark, env_.blankPunct || token_.markedBreakFlag);
        return PassSentenceMark(at_, token_);
      case kTokenBreak: return PassParagraphBreak(at_);
      case kTokenLeftParen:
      case kTokenRightParen:
      case kTokenAmpersand:
      case kTokenBar:
      case kTokenCircumflex:
        AddToken(kTermSymbol, isBlanked);
        ++at_.position;
        return;
      case kTokenWideSymbol:
        AddToken(kTermWideWord, isBlanked);
        at_.position += WideTokenWidth(env_, text_);
        return;
      case kTokenWideChar:
        token_.mark = token_.prefix = 0;
        AddToken(kTermOther, false);
        at_.position += IsMultibyteLead(text_[0], env_.charset) ? WideTextWidth(env_, text_) : 1;
        return;
      case kTokenEnd: return;
      default:
        if (length_ == 0) return;
        AddToken(kTermOther, isBlanked);
        ++at_.position;
    }
  }

  // Most texts make many nodes, so their memory is taken from the pool a block at a time. Null, with `failed` set,
  // without memory.
  [[nodiscard, gnu::always_inline]] void* TakeNodeMemory() {
    if (nodesLeft_ == 0) {
      nodes_ = static_cast<ZKS_LexTermNode*>(Z_MemPoolAllot(env_.pool, kNodesPerBlock * sizeof(ZKS_LexTermNode)));
      if (!nodes_) {
        env_.failed = 1;
        return nullptr;
      }
      nodesLeft_ = kNodesPerBlock;
    }
    --nodesLeft_;
    return nodes_++;
  }

  // Null beyond the limits, and without memory. `text` lies in `text_`.
  [[nodiscard, gnu::always_inline]] ZKS_LexTermNode* MakeNode(std::string_view text, uint8_t kind) {
    void* memory = at_.WithinLimits() ? TakeNodeMemory() : nullptr;
    if (!memory) return nullptr;
    ZKS_LexTermNode* node = PlaceTermNode(memory, at_, "", kind);
    SetPaddedTermText(*node, text);
    node->termClass = token_.mark;
    node->connector = token_.prefix;
    if (env_.wantOffsets) node->offset = env_.consumed + token_.lead;
    return node;
  }

  // A blanked token still gets a node, since it counts towards the term limit and the numbering.
  void AddToken(uint8_t kind, bool blanked) {
    const uint32_t length = CutToTermLength(text_, length_, env_, nullptr);
    ZKS_LexTermNode* node = MakeNode({text_, blanked ? 0 : length}, kind);
    if (node && AppendTermNode(at_, node, chain_)) NoteTerm(*node);  // At the term limit it is dropped.
  }

  void NoteTerm(const ZKS_LexTermNode& node) { hasOnlyPlainTerms_ &= IsPlainTerm(node); }

  void TakeRun() {
    hasOnlyPlainTerms_ = false;
    if (env_.sign < kSignUnicodeScanner && length_ % 2 != 0) text_[--length_] = '\0';
    if (!SegmentRun(at_, {text_, length_}, chain_, work_, env_.consumed, token_.lead)) env_.failed = 1;
  }

  void TakeWord() {
    const bool maySplit = token_.prefix && env_.sign >= kSignConnectorSplit;
    const uint32_t piecesEnd = maySplit ? SplitAtConnectors(text_, env_, token_.prefix) : 0;
    if (piecesEnd == 0 || piecesEnd == length_) return AddWord(text_, length_, false);
    // The places hold a token's buffer, which a parse without offsets does without.
    if (!env_.wantOffsets) return AddParts(piecesEnd, nullptr);
    SplitWordPlaces places(env_, UnreadText(env_).substr(token_.lead), token_.prefix);
    AddParts(piecesEnd, &places);
  }

  // The parts of the word, which end at `piecesEnd`, placed where `places` finds them if they are wanted.
  void AddParts(uint32_t piecesEnd, SplitWordPlaces* places) {
    token_.prefix = 0;
    for (char* piece = text_; piece < text_ + piecesEnd;) {
      const auto length = static_cast<uint32_t>(std::strlen(piece));  // Within the word's `length_` bytes.
      AddWord(piece, length, true, places ? places->Next() : 0);
      piece += length + 1;
    }
  }

  // A piece begins `pieceOffset` bytes into its token, and that is where a host that marks it must look.
  [[gnu::always_inline]] void AddWord(char* text, uint32_t length, bool isPiece, uint32_t pieceOffset = 0) {
    const bool isWide = token_.type == kTokenWideWord;
    const std::string_view word(text, CutToTermLength(text, length, env_, nullptr));
    const bool isNumber = IsNumberWord(env_, word, isWide);
    const uint8_t kind = isWide ? (isNumber ? kTermWideNumber : kTermWideWord) : (isNumber ? kTermNumber : kTermWord);
    ZKS_LexTermNode* node = MakeNode(word, kind);
    if (!node) return;
    if (env_.wantOffsets) node->offset += pieceOffset;
    if (env_.stemming && (!isWide || (!isNumber && (env_.sign >= kSignUnicodeScanner || env_.stemLanguage)))) {
      StemTerm(env_, node->text);
    }
    const uint32_t width = isWide ? WideTokenWidth(env_, node->text) : 1;
    if (AppendWord(node, isPiece) && !isWide && tokenNumber_ == hostToken_) AddParentDomain(*node, isPiece);
    at_.position += width;
  }

  [[nodiscard]] bool AppendWord(ZKS_LexTermNode* node, bool isPiece) {
    if (!AppendTermNode(at_, node, chain_)) return false;
    node->split |= isPiece;
    NoteTerm(*node);
    return true;
  }

  void WatchForHostName() {
    if (env_.connectorMode < 0 && env_.phraseMode == kParseIndex && UnreadText(env_).starts_with(kSchemeEnd)) {
      hostToken_ = tokenNumber_ + kTokensToHostName;
    }
  }

  // "www.example.org" is also indexed as "example.org", at the same position.
  void AddParentDomain(const ZKS_LexTermNode& host, bool isPiece) {
    hostToken_ = 0;
    const size_t label = FirstLabelLength(host.text);
    // NOLINTNEXTLINE(bugprone-string-constructor): empty until set below; a node's text lies in the parse's own text.
    ZKS_LexTermNode* parent = label ? MakeNode({text_, 0}, host.kind) : nullptr;
    if (!parent) return;
    SetTermText(*parent, host.text + label);
    if (env_.wantOffsets) parent->offset += label;
    (void)AppendWord(parent, isPiece);  // At the term limit it is dropped.
  }

  ZKS_LEXENV& env_;
  TermChain& chain_;
  ZKS_LexPosition at_;
  ZKS_SegWorkBuf work_;
  uint64_t tokenNumber_ = 0;  // from 1
  uint64_t hostToken_ = 0;    // the number of the token that may be a host name
  ZKS_TokenDesc token_;
  uint32_t length_ = 0;
  bool hasOnlyPlainTerms_ = true;
  ZKS_LexTermNode* nodes_ = nullptr;  // the memory of the next nodes
  uint32_t nodesLeft_ = 0;
  char text_[kTokenBufferSize + kShortTermBytes];
};

void PassTextStart(ZKS_LEXENV& env) {
  env.marked = env.consumed == 0 && BeginsWithTextMarker(UnreadText(env), env.sign);
  if (env.marked) env.consumed += MoveCursor(env, kTextMarker.size());
  env.consumed += MoveCursor(env, LeadingSpace(UnreadText(env)));
}

}  // namespace

[[nodiscard]] bool ParseTermChain(ZKS_LEXENV& env, TermChain& chain) {
  if (env.maxTermLength == 0 || env.maxTermLength > kTermTextSize) env.maxTermLength = MaxTermLength(env.sign);
  PassTextStart(env);
  TokenLoop tokens(env, chain);
  if (!tokens.Run()) return false;
  if (!env.keepNumbers) RemoveNumberTerms(chain);
  const bool keepsAll = tokens.HasOnlyPlainTerms() && StopPassKeepsPlainTerms(env);
  if (!keepsAll && !StopFilterTerms(env, chain)) return false;
  if (env.customOnly) KeepCustomTerms(env, chain);
  return true;
}

}  // namespace qmv

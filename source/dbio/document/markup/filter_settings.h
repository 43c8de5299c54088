// What a run of either filter is told, and what it tells a listener.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace qmv {

// The structure of a document, in document order. All five must be set, and false fails the run. Names and values are
// in the document's encoding; offsets count bytes of the filtered text. Starts and ends need not pair up.
struct MarkupListener {
  // Before the first element, and whenever the encoding changes; both are 0 while it is unknown.
  std::function<void(uint32_t charset, uint32_t codePage)> onEncoding;
  // Setting `wantsAttributes` asks for the element's attributes.
  std::function<bool(std::string_view name, uint32_t textOffset, bool& wantsAttributes)> onElementStart;
  std::function<bool(std::string_view name, std::string_view value)> onAttribute;
  std::function<bool(std::string_view name, uint32_t textOffset)> onElementEnd;
  // All told so far is void: the document is told again from its start.
  std::function<void()> onRestart;
};

struct FilterSettings {
  uint32_t outputCharset = 0;  // 0: the document's own
  uint16_t lexicalVersion = 0;
  const MarkupListener* listener = nullptr;
};

// The lexical versions at which the text of a document changed. Indexes hold positions in that text, so each version
// keeps its layout for good. A line end between words is a blank in every version (markup/line_ends.h): joined words
// were lost to every search, which outweighs the positions of indexes made before.
constexpr uint16_t kVersionExtendedReferences = 8;
constexpr uint16_t kVersionModernHtml = 9;
constexpr uint16_t kVersionSentenceMarks = 10;

}  // namespace qmv

/*
 * Scans a word again into a buffer of its own, then looks up each NUL-ended part in the text,
 * starting where the last one found ended.
 */
#include "lexparse/scan/split_parts.h"

#include <cstring>

#include "lexparse/scan/connector_split.h"
#include "lexparse/scan/scanner.h"

namespace qmv {

[[nodiscard]] PartBytes FindPart(std::string_view part, std::string_view source, size_t from) {
  PartBytes bytes = {from, from};
  // Bytes that the scanner dropped are stepped over: "1234" in "1,234" gives begin 0 and end 5.
  for (size_t i = 0; i < part.size(); ++i) {
    const size_t at = source.find(part[i], bytes.end);
    if (at == source.npos) return {from, from};
    if (i == 0) bytes.begin = at;
    bytes.end = at + 1;
  }
  bytes.found = !part.empty();
  return bytes;
}

SplitWordPlaces::SplitWordPlaces(const ZKS_LEXENV& env, std::string_view text, uint8_t connector) : text_(text) {
  // ScanToken may write `splitCountdown`, so a copy keeps the caller's environment unchanged.
  ZKS_LEXENV scan = env;
  scan.cursor = text.data();
  scan.remaining = static_cast<uint32_t>(text.size());
  scan.keepCase = 1;
  ZKS_TokenDesc token;
  const uint32_t length = ScanToken(token, parts_, scan);
  const uint32_t partsEnd = SplitAtConnectors(parts_, scan, connector);
  part_ = parts_;
  partsEnd_ = parts_ + (partsEnd ? partsEnd + 1 : length + 1);
}

[[nodiscard]] uint32_t SplitWordPlaces::Next() {
  if (part_ >= partsEnd_) return static_cast<uint32_t>(from_);
  const std::string_view part(part_);
  part_ += part.size() + 1;
  const PartBytes bytes = FindPart(part, text_, from_);
  // `from_` stays put here, so the part after a missing one is still searched for from the same
  // place.
  if (!bytes.found) return static_cast<uint32_t>(from_);
  from_ = bytes.end;
  return static_cast<uint32_t>(bytes.begin);
}

}  // namespace qmv

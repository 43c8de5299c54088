// The values and options that a host hands over in memory, made ready for conversion.
#pragma once

#include <deque>
#include <string>

#include "load/context/load_context.h"

namespace qmv {

// An empty separator or directory leaves the raw descriptor's own.
[[nodiscard]] bool SetEditOptions(ZKS_LoadContext& context, std::string_view separator, const char* documentDirectory);

// Without the white space around it, and no longer than a record can keep.
std::string_view CleanPassword(std::string_view password);

[[nodiscard]] inline bool HasValue(const ZKS_DBColumn& value) { return value.length > 0 && value.data; }
// Without the NUL that its length counts.
std::string_view ValueText(const ZKS_DBColumn& value);

// A chain in the order of the column controls, with one node for each column but BIT. Conversion only reads it, so it
// serves any number of records. Single values keep pointing at the host's bytes.
struct GatheredValues {
  std::deque<ZKS_DBColumn> nodes;
  std::deque<std::string> joinedTexts;

  const ZKS_DBColumn* chain() const { return nodes.empty() ? nullptr : &nodes.front(); }
};

// Fails when no value has a column control, and when a PHRASE or DOCUMENT column has two.
[[nodiscard]] bool GatherColumnValues(ZKS_LoadContext& context, const ZKS_DBColumn* chain, GatheredValues& gathered);

}  // namespace qmv

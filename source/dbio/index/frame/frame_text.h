// A frame as text: units and at most one Holoindex block, parted by ';' or ','.
//
//   SEG;SEN;POS;<Holoindex Structure=BRIEF Sensitive=FALSE>
//     <Element Rank=4><Name>title</Name><Alias>ti</Alias><Encode>FEATURE</Encode>
//       <Feature><Name>lang</Name><Value>SYMBOL</Value></Feature>
//     </Element>
//   </Holoindex>
//
// Keywords are read in any case, and a leading part stands for the whole. "@path" stands for the text in that file.
#pragma once

#include <string>

#include "index/frame/index_frame.h"

namespace qmv {

// With `keepRanks` the ranks in the text hold, and SEG or SEN imply POS. With `defaultUnits` a text that names no unit
// gets SEG, SEN and POS. A failure leaves the frame empty.
[[nodiscard]] bool ParseIndexFrame(const char* text, bool keepRanks, bool defaultUnits, ZKS_IndexFrame& frame);

// The long form spells out ranks and defaults.
[[nodiscard]] bool FormatHoloindex(const ZKS_IndexFrame& frame, bool longForm, std::string& text);

}  // namespace qmv

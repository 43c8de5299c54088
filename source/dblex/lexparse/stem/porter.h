// The English stemmer of the early signs: Porter's algorithm of 1980, with the departures that their indexes hold.
#pragma once

namespace qmv {

// Lower-cases and stems a word in place. At a byte that is no ASCII letter it stops, with false.
[[nodiscard]] bool StemWordPorter(char* word);

// Stems each run of ASCII letters in a text, in place. Unlike StemWordPorter it leaves the 's' of "gas" and "is".
void StemTextPorter(char* text);

}  // namespace qmv

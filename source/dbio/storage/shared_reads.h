// Readers' files keep what they read in the process's read cache, which every handle of a file shares and which
// outlives them.
//
// A reader never meets a page older than the last commit before it attached its handle: commits in this process drop
// the pages that they write as they write them, and a commit by another process rewrites the header of each file that
// it changes, whose stamp only grows, so the next attachment finds the file changed and forgets its pages. The stamp
// grows by a second where the clock has not moved on, so a commit that leaves a file's size and times as they were
// (in the same tick of the clock) still changes its first page. Readers attach their files as they open them, which is
// when they take the database's token, and again whenever they take it back.
#pragma once

#include <zunkit/file.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "foundation/host.h"

namespace qmv {

// A change under way in another process takes as long as its writes do.
constexpr std::chrono::milliseconds kFirstPauseForSave{1};
constexpr std::chrono::milliseconds kLongestPauseForSave{64};
constexpr std::chrono::milliseconds kLongestWaitForSave{10'000};

// A writer of another process marks its files from its first write of a change to the end of its save, and only so long
// can what it wrote be met half done, even where no stamp has moved: such a change is waited out while `marked` says
// it stands, as long as the host lets the wait go on and at most for kLongestWaitForSave.
template <typename Marked>
void WaitForSavesElsewhere(Marked marked) {
  auto pause = kFirstPauseForSave;
  for (auto waited = decltype(pause){}; waited < kLongestWaitForSave && marked() && !Interrupted();
       waited += pause, pause = std::min(2 * pause, kLongestPauseForSave)) {
    std::this_thread::sleep_for(pause);
  }
}

// Half the memory that the host configures bounds the cache, unless the host has set a bound itself. It may configure
// its memory anew, so each call takes the bound again.
[[nodiscard]] bool ShareFileReads(HZFILE file);

}  // namespace qmv

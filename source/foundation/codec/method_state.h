// The codes of the compression methods, and the working memory that a method keeps between calls.
//
// A codec object owns a state of its own. A method that is called without one uses the state that its thread holds
// between an Init and a Release, or else one that lasts for the call.
#pragma once

#include <cstdint>
#include <type_traits>

#include "codec/allocation.h"
#include "kit/owned.h"

namespace qmv {

// Raw-record files and index headers store these.
enum MethodCode : uint8_t {
  kNoMethod = 0,
  kMethodNS32 = 1,
  kMethodDelta = 2,
  kMethodNLZB = 3,
  kMethodLZBC = 4,
  kMethodLZWV = 11,
  kMethodLZSS = 12,
  kMethodLZSSV = 13,
  kMethodGZIP = 14,
  kMethodQLZ = 15,
};

// The two bit widths in the names NS3-2 and LZSSV12-4. Zeros stand for those very widths.
struct MethodWidths {
  uint32_t first = 0;
  uint32_t second = 0;

  bool operator==(const MethodWidths&) const = default;
};

struct MethodState {
  MethodWidths widths;
  MemPtr<void> encoder;  // Each direction's tables, made by its first call.
  MemPtr<void> decoder;
};

// Counted references on the calling thread's state of a method. Each Init sets its widths; false without memory.
[[nodiscard]] bool InitThreadState(MethodCode method, MethodWidths widths = {});
void ReleaseThreadState(MethodCode method);
// Null when the thread holds none.
[[nodiscard]] MethodState* FindThreadState(MethodCode method);

// The state that one call works with.
class CallState {
 public:
  CallState(MethodCode method, MethodState* own) : state_(own ? own : FindThreadState(method)) {
    if (!state_) state_ = &temporary_;
  }

  MethodWidths WidthsOr(MethodWidths standard) const { return state_->widths.first ? state_->widths : standard; }

  // Null without memory. A method asks for the same type every time.
  template <typename Tables>
  [[nodiscard]] Tables* Encoder() {
    return MadeOnce<Tables>(state_->encoder);
  }
  template <typename Tables>
  [[nodiscard]] Tables* Decoder() {
    return MadeOnce<Tables>(state_->decoder);
  }

 private:
  template <typename Tables>
  [[nodiscard]] static Tables* MadeOnce(MemPtr<void>& slot) {
    static_assert(std::is_trivially_destructible_v<Tables>);
    if (!slot) slot.reset(NewObject<Tables>());
    return static_cast<Tables*>(slot.get());
  }

  MethodState* state_;
  MethodState temporary_;
};

}  // namespace qmv

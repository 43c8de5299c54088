#include "codec/bytes/lzwv.h"

#include <array>

namespace qmv {
namespace {

constexpr uint32_t kEndCode = 256;
constexpr uint32_t kWidenCode = 257;
constexpr uint32_t kRestartCode = 258;
constexpr uint32_t kFirstStringCode = 259;
constexpr uint32_t kMinWidth = 9;
constexpr uint32_t kMaxWidth = 15;
constexpr uint32_t kCodeCount = 1 << kMaxWidth;

// Data may go on making entries that no code can name, up to this many, before it must restart.
constexpr uint32_t kMaxEntries = 40961;

// The encoder's strings, each known by the code of its parent and its last byte; open addressing, at most half full.
class StringTable {
 public:
  uint32_t nextCode() const { return nextCode_; }

  // Costs as much as there are strings.
  void Clear() {
    while (nextCode_ > kFirstStringCode) slots_[slotOf_[--nextCode_]] = kFree;
  }

  // The string's code; or kFree, when it was new and has been added.
  uint32_t FindOrAdd(uint32_t parent, uint8_t byte) {
    constexpr uint32_t kMultiplier = 0x9E3779B1;
    const uint32_t key = parent << 8 | byte;
    auto slot = static_cast<uint16_t>(key * kMultiplier >> 16);
    for (; slots_[slot] != kFree; ++slot) {
      if (keys_[slots_[slot]] == key) return slots_[slot];
    }
    keys_[nextCode_] = key;
    slotOf_[nextCode_] = slot;
    slots_[slot] = static_cast<uint16_t>(nextCode_++);
    return kFree;
  }

  static constexpr uint16_t kFree = 0;

 private:
  uint32_t nextCode_ = kFirstStringCode;
  std::array<uint16_t, 1 << 16> slots_{};
  uint32_t keys_[kCodeCount];
  uint16_t slotOf_[kCodeCount];
};

// The decoder's strings. A parent's code is below its child's, so unwinding ends and fits the stack.
struct StringTree {
  uint16_t parents[kMaxEntries];
  uint8_t lastBytes[kMaxEntries];
  uint8_t stack[kMaxEntries];
};

// Writes the string of `code` and returns its first byte.
uint8_t PutString(StringTree& tree, uint32_t code, ZKS_ByteIO& sink) {
  uint8_t* const end = std::end(tree.stack);
  uint8_t* first = end;
  for (; code >= kFirstStringCode; code = tree.parents[code]) *--first = tree.lastBytes[code];
  *--first = static_cast<uint8_t>(code);
  PutIOBytes(sink, first, end - first);
  return *first;
}

enum class [[nodiscard]] RunEnd{kEnd, kRestart, kInvalid};

// Where the decoding of one dictionary stands.
struct RunState {
  uint32_t width = kMinWidth;
  uint32_t nextCode = kFirstStringCode;
  uint32_t previous = 0;
  uint8_t firstByte = 0;
};

// Writes the string of `code` and makes the entry that the previous code began. False for a code that names no entry
// made or being made, or for an entry that the dictionary has no room for.
[[nodiscard]] bool TakeStringCode(StringTree& tree, RunState& run, uint32_t code, ZKS_ByteIO& sink) {
  if (code > run.nextCode || run.nextCode == kMaxEntries) return false;
  // When the code names the very entry being made, that entry ends as the previous string began.
  tree.parents[run.nextCode] = static_cast<uint16_t>(run.previous);
  tree.lastBytes[run.nextCode] = run.firstByte;
  tree.lastBytes[run.nextCode++] = run.firstByte = PutString(tree, code, sink);
  run.previous = code;
  return true;
}

// Decodes the codes of one dictionary.
RunEnd DecodeRun(StringTree& tree, ZKS_BitIO& source, ZKS_ByteIO& sink) {
  RunState run;
  run.previous = GetIOBits(source, run.width, kEndCode);
  if (run.previous >= kEndCode) return run.previous == kEndCode ? RunEnd::kEnd : RunEnd::kInvalid;
  run.firstByte = PutString(tree, run.previous, sink);
  while (!sink.failed) {
    const uint32_t code = GetIOBits(source, run.width, kEndCode);
    if (code == kEndCode) break;
    if (code == kRestartCode) return RunEnd::kRestart;
    const bool isSound = code == kWidenCode ? ++run.width <= kMaxWidth : TakeStringCode(tree, run, code, sink);
    if (!isSound) return RunEnd::kInvalid;
  }
  return RunEnd::kEnd;
}

}  // namespace

[[nodiscard]] bool LZWVEncode(ZKS_ByteIO& source, ZKS_BitIO& sink, MethodState* state) {
  CallState call(kMethodLZWV, state);
  auto* strings = call.Encoder<StringTable>();
  const int first = strings ? GetIOByte(source) : -1;
  if (first < 0) return false;
  strings->Clear();
  uint32_t width = kMinWidth;
  uint32_t current = first;
  for (int byte; (byte = GetIOByte(source)) >= 0;) {
    const uint32_t longer = strings->FindOrAdd(current, byte);
    if (longer != StringTable::kFree) {
      current = longer;
      continue;
    }
    PutIOBits(sink, current, width);
    current = byte;
    if (strings->nextCode() == kCodeCount) {
      PutIOBits(sink, kRestartCode, std::exchange(width, kMinWidth));
      strings->Clear();
    } else if (strings->nextCode() == 1u << width) {
      PutIOBits(sink, kWidenCode, width++);
    }
  }
  PutIOBits(sink, current, width);
  PutIOBits(sink, kEndCode, width);
  return StreamsAreSound(source, sink);
}

[[nodiscard]] bool LZWVDecode(ZKS_BitIO& source, ZKS_ByteIO& sink, MethodState* state) {
  CallState call(kMethodLZWV, state);
  auto* tree = call.Decoder<StringTree>();
  if (!tree) return false;
  RunEnd end = RunEnd::kRestart;
  while (end == RunEnd::kRestart) end = DecodeRun(*tree, source, sink);
  return end == RunEnd::kEnd && StreamsAreSound(sink, source);
}

}  // namespace qmv

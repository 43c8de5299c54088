// The frame of a document index: the units in which it counts positions, and the Holoindex elements that describe the
// structure of the text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qmv {

constexpr char kDefaultFrameText[] = "SEG;SEN;POS";
constexpr char kPhraseFrameText[] = "POS";
constexpr size_t kMaxFrameNameLength = 32;
constexpr uint32_t kMaxFrameRank = 32767;
constexpr uint32_t kBitsFrameCapacity = 32;

// How the elements at a position are put into its 32-bit attribute.
enum class FrameStructure : uint8_t { kNone = 0, kBits = 1, kBrief = 2, kEntire = 3 };
enum class ElementKind : uint8_t { kUnit = 1, kBoolean = 2, kSequence = 3, kCounter = 4, kFeature = 5 };

struct ZKS_FrameFeature {
  std::string name;
  std::string alias;  // Empty for none.
  uint16_t rank = 0;
  bool digital = false;    // Its values are numbers.
  bool sensitive = false;  // Its values keep their case.

  const std::string& key() const { return alias.empty() ? name : alias; }
};

struct ZKS_FrameElement {
  std::string name;
  std::string alias;
  uint16_t rank = 0;
  ElementKind kind = ElementKind::kUnit;
  std::vector<ZKS_FrameFeature> features;

  // What it is looked up by.
  const std::string& key() const { return alias.empty() ? name : alias; }
};

struct ZKS_IndexFrame {
  bool sensitive = false;  // Names keep their case.
  FrameStructure structure = FrameStructure::kNone;
  bool level = false;  // ENTIRE/LEVEL.
  uint32_t unitCount = 0;
  std::vector<ZKS_FrameElement> elements;  // The units in the order SEG, SEN, POS; then the others by name.

  [[nodiscard]] bool HasHoloindex() const { return elements.size() > unitCount; }
};

// The first with that lookup key, null for none. An insensitive frame ignores case in `charset`.
[[nodiscard]] const ZKS_FrameElement* FindFrameElement(const ZKS_IndexFrame& frame, const char* name, uint32_t charset);
[[nodiscard]] const ZKS_FrameFeature* FindElementFeature(const ZKS_IndexFrame& frame, const ZKS_FrameElement& element,
                                                         const char* name, uint32_t charset);

// Gives every element and feature without a rank the lowest that is free.
[[nodiscard]] bool AssignFreeRanks(ZKS_IndexFrame& frame);

// What a stored frame may become.
struct FrameChange {
  enum Kind { kIncompatible = 0, kAdditions = 1, kAliases = -1 };

  uint32_t briefWidth = 0;    // In: the stored file's, which bounds the ranks of a BRIEF frame.
  Kind kind = kIncompatible;  // Out, when the frames differ: the last change met.
};

// Whether the frames are equal; with `compareRanks` in their ranks too, and `change` is then not used. With `change`,
// `fresh` may add elements and features and alter aliases; it takes over the stored ranks, and free ones for what it
// adds. Only ranks that run out set an error.
[[nodiscard]] bool CompareIndexFrames(ZKS_IndexFrame& fresh, const ZKS_IndexFrame& stored, bool compareRanks,
                                      FrameChange* change);

}  // namespace qmv

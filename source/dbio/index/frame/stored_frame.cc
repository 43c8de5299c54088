/*
 * Turns a frame into one flat run of bytes and back. PackFrame appends fields in exactly the order
 * in which UnpackFrame and its helpers read them, so both sides must change together. The number
 * of records is not in the bytes: the caller of UnpackFrame supplies it.
 */
#include "index/frame/stored_frame.h"

#include <algorithm>
#include <charconv>

namespace qmv {
namespace {

constexpr uint8_t kFeatureDigital = 1;
constexpr uint8_t kFeatureSensitive = 2;

void AppendText(ByteVector& out, const std::string& text) {
  // The extra byte is the string's own NUL, so "SEG" goes out as four bytes.
  AppendBytes(out, AsBytes({text.c_str(), text.size() + 1}));
}

std::string_view ReadText(ByteReader& reader) {
  // Without a NUL the text is all that remains, which leaves no byte for the read below.
  const std::string_view text = AsText(reader.Take(std::ranges::find(reader.rest(), 0) - reader.rest().begin()));
  reader.Read<uint8_t>();
  return text;
}

uint16_t ReadNumber(ByteReader& reader) {
  const std::string_view text = ReadText(reader);
  uint16_t number = 0;
  // Text that is no number, or one above 65535, leaves the 0 in place.
  std::from_chars(text.data(), text.data() + text.size(), number);
  return number;
}

ZKS_FrameFeature ReadFeature(ByteReader& reader) {
  ZKS_FrameFeature feature;
  feature.name = ReadText(reader);
  feature.alias = ReadText(reader);
  feature.rank = ReadNumber(reader);
  const auto flags = reader.Read<uint8_t>();
  feature.digital = flags & kFeatureDigital;
  feature.sensitive = flags & kFeatureSensitive;
  return feature;
}

}  // namespace

ByteVector PackFrame(const ZKS_IndexFrame& frame) {
  ByteVector out;
  for (const ZKS_FrameElement& element : frame.elements) {
    AppendText(out, element.name);
    out.push_back(static_cast<uint8_t>(element.kind));
    // A unit's rank is not stored, since its place gives it back.
    if (element.kind == ElementKind::kUnit) continue;
    AppendText(out, element.alias);
    AppendText(out, std::to_string(element.rank));
    AppendText(out, std::to_string(element.features.size()));
    for (const ZKS_FrameFeature& feature : element.features) {
      AppendText(out, feature.name);
      AppendText(out, feature.alias);
      AppendText(out, std::to_string(feature.rank));
      out.push_back((feature.digital ? kFeatureDigital : 0) | (feature.sensitive ? kFeatureSensitive : 0));
    }
  }
  return out;
}

[[nodiscard]] bool UnpackFrame(ByteSpan bytes, uint32_t count, bool hasHoloindex, ZKS_IndexFrame& frame) {
  ByteReader reader(bytes);
  while (frame.elements.size() < count) {
    ZKS_FrameElement& element = frame.elements.emplace_back();
    element.name = ReadText(reader);
    const auto kind = static_cast<ElementKind>(reader.Read<uint8_t>());
    if (!hasHoloindex || kind == ElementKind::kUnit) {
      // The element is already in the vector, so the first unit gets rank 1, the third 3.
      element.rank = static_cast<uint16_t>(frame.elements.size());
      ++frame.unitCount;
    } else {
      element.kind = kind;
      element.alias = ReadText(reader);
      element.rank = ReadNumber(reader);
      // Testing the reader here keeps a damaged count from adding thousands of empty features.
      for (auto left = ReadNumber(reader); left > 0 && reader.ok(); --left)
        element.features.push_back(ReadFeature(reader));
    }
    // On failure the frame keeps the records read so far, this one included.
    if (element.name.empty() || !reader.ok()) return false;
  }
  return true;
}

uint32_t CountFrameFeatures(const ZKS_IndexFrame& frame) {
  size_t count = 0;
  for (const ZKS_FrameElement& element : frame.elements) count += element.features.size();
  return static_cast<uint32_t>(count);
}

}  // namespace qmv

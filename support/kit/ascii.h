// ASCII tests that ignore the C locale, and fixed-size text fields.
#pragma once

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

namespace qmv {

// These take a char, a byte or -1; nothing outside ASCII passes.
[[nodiscard]] constexpr bool IsAsciiDigit(int c) { return c >= '0' && c <= '9'; }
[[nodiscard]] constexpr bool IsAsciiUpper(int c) { return c >= 'A' && c <= 'Z'; }
[[nodiscard]] constexpr bool IsAsciiLower(int c) { return c >= 'a' && c <= 'z'; }
[[nodiscard]] constexpr bool IsAsciiLetter(int c) { return IsAsciiUpper(c) || IsAsciiLower(c); }
[[nodiscard]] constexpr bool IsAsciiAlnum(int c) { return IsAsciiLetter(c) || IsAsciiDigit(c); }
[[nodiscard]] constexpr bool IsAsciiSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
[[nodiscard]] constexpr bool IsAsciiPunct(int c) { return c > ' ' && c <= '~' && !IsAsciiAlnum(c); }

constexpr char AsciiLower(char c) { return IsAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char AsciiUpper(char c) { return IsAsciiLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

// The value of a hexadecimal digit, -1 for anything else.
constexpr int HexDigitValue(char c) {
  const char lower = AsciiLower(c);
  return IsAsciiDigit(c) ? c - '0' : lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

[[nodiscard]] constexpr bool EqualsNoCase(std::string_view text, std::string_view other) {
  return std::ranges::equal(text, other, {}, AsciiLower, AsciiLower);
}

[[nodiscard]] constexpr bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

constexpr std::string_view TrimAscii(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The text of a pointer that may be null.
constexpr std::string_view TextOrEmpty(const char* text) { return text ? text : ""; }

// The text in a field that may lack its NUL.
inline std::string_view FieldText(std::span<const char> field) {
  return {field.data(), strnlen(field.data(), field.size())};
}

// Stores as much of `text` as fits before a NUL, and clears the rest of the field.
inline void SetFieldText(std::span<char> field, std::string_view text) {
  const size_t length = std::min(text.size(), field.size() - 1);
  if (length) std::memmove(field.data(), text.data(), length);
  std::memset(field.data() + length, 0, field.size() - length);
}

}  // namespace qmv

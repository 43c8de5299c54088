// A data dictionary in memory, behind the engine's hooks: the least that a host must be.
//
// One lives at a time. Define everything first, through the references that the Add calls return (they stay valid);
// while other threads use the engine, change nothing.
#pragma once

#include <qmvkernel/foundation.h>
#include <zunkit/charset.h>

#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <string_view>

namespace host {

// The formats that every host starts with. They store their values compressed.
enum Format : uint16_t { kText = 1, kHtml = 2, kXml = 3, kBit = 4 };

// The newest generation of lexical analysis.
constexpr uint16_t kLexicalSign = 14;

template <size_t kSize>
void SetText(char (&field)[kSize], std::string_view text) {
  std::memset(field, 0, kSize);
  text.copy(field, kSize - 1);
}

struct Column {
  ZKS_ColumnDict dict = {};
  std::string filters;     // the attribute hook's answer
  std::string builtValue;  // the value hook's, where the input has none
};

struct Database {
  ZKS_DatabaseDict dict = {};
  std::map<uint32_t, Column> columns;

  // Its identifier is one above the highest, and its index lies in the database's directory.
  ZKS_ColumnDict& AddColumn(std::string_view name, std::string_view typeName, uint8_t widthCode = 0);
};

struct View {
  ZKS_ViewDict dict = {};
  std::string name;
  std::map<uint32_t, ZKS_ViewColumnDict> columns;

  // `baseColumns` has one column, or 0, for each database of the view.
  ZKS_ViewColumnDict& AddColumn(std::string_view columnName, std::string_view typeName,
                                std::initializer_list<uint32_t> baseColumns);
};

// The hooks that a host may leave out, to see what the engine says without them.
enum class Hook { kFormat, kUser, kConfig };

struct MemoryHost {
  // Installs the hooks, but those `leftOut`.
  explicit MemoryHost(std::initializer_list<Hook> leftOut = {});
  ~MemoryHost();
  MemoryHost(const MemoryHost&) = delete;
  MemoryHost& operator=(const MemoryHost&) = delete;

  // A record database named "DB<id>", with the newest lexical sign and compression allowed. For a lexicon, set dbType.
  Database& AddDatabase(uint32_t dbId, std::string_view directory, uint32_t charset = kCharsetUTF8);
  View& AddView(uint32_t viewId, std::string_view name, std::initializer_list<uint32_t> baseDatabases);
  // After changing one of the first four formats, call RefreshFormats: the engine remembers them.
  ZKS_FormatDict& AddFormat(uint16_t formatId, std::string_view name, std::string_view suffixes, bool compress = false);
  void RefreshFormats();

  std::map<uint32_t, Database> databases;
  std::map<uint32_t, View> views;
  std::map<uint16_t, ZKS_FormatDict> formats;
  std::map<uint32_t, std::string> groups;
  std::string currentUser = "admin";
  ZKS_ConfigInfo config = {.memorySize = 256};
  // The databases that serve as system dictionaries; each is found by its type and character set.
  std::list<uint32_t> systemLexicons;

  // Each of these may stay empty.
  std::function<bool(int level)> interrupt;
  std::function<bool(uint32_t dbId, uint32_t columnId, const char* value)> acceptValue;
  std::function<int(const char* text, ZKS_Date* date)> parseDate;
  // True makes the lookup of that column (in a walk, of the one after it) fail with kErrLookupFailed.
  std::function<bool(uint32_t dbId, uint32_t columnId)> refuseColumn;
};

// The errors that this host sets. A missing object has the code that the engine itself uses for it.
constexpr int32_t kErrInterrupted = 19001;
constexpr int32_t kErrValueRefused = 19002;
constexpr int32_t kErrLookupFailed = 19003;

}  // namespace host

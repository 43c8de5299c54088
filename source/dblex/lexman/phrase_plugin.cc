// Finding, starting and calling the phrase plug-in.

#include "lexman/phrase_plugin.h"

#include <zunkit/library.h>

#include <atomic>

#include "kit/files.h"
#include "kit/owned.h"

namespace qmv {
namespace {

constexpr std::string_view kPluginFileName = "libqmvwoxplo64.so";
// Beside the engine's folder.
constexpr std::string_view kPluginDictionaryFolder = "dict";

using StartEntry = int (*)(const char* dictionaryFolder);
using PhraseEntry = int (*)(ZKS_LEXENV* env, ZKS_LEXRESULT* result);
using CloseEntry = void (*)();

struct Plugin {
  HZDLL library = nullptr;
  CloseEntry close = nullptr;
  std::atomic<PhraseEntry> phrase = nullptr;  // Parses may be running when the plug-in is loaded.
} plugin;

// With its closing '/'.
std::string FolderOf(std::string path) {
  path.resize(Z_DeappendSubdirSymbol(path.data()));
  path.resize(Z_GetFileNamePathLength(path.c_str()));
  return path;
}

}  // namespace

void LoadPhrasePlugin() {
  const ErrorLock silence;
  char enginePath[kMaxPath];
  if (plugin.library || Z_DllTrace(&plugin, enginePath, sizeof enginePath) < 0) return;
  LoadPhrasePluginBeside(enginePath);
}

void LoadPhrasePluginBeside(const char* enginePath) {
  const ErrorLock silence;
  if (plugin.library) return;
  const std::string folder = FolderOf(enginePath);
  std::unique_ptr<S_Library, Closer<Z_DllClose>> library(Z_DllOpen(JoinPath(folder, kPluginFileName).c_str()));
  if (!library) return;

  const auto start = reinterpret_cast<StartEntry>(Z_DllLink(library.get(), "WOXLexicalStart"));
  const auto phrase = reinterpret_cast<PhraseEntry>(Z_DllLink(library.get(), "WOXLexicalPhrase"));
  const auto close = reinterpret_cast<CloseEntry>(Z_DllLink(library.get(), "WOXLexicalClose"));
  if (!start || !phrase || !close || !start(JoinPath(FolderOf(folder), kPluginDictionaryFolder).c_str())) return;
  plugin.library = library.release();
  plugin.close = close;
  plugin.phrase = phrase;
}

void UnloadPhrasePlugin() {
  if (!plugin.library) return;
  plugin.phrase = nullptr;
  plugin.close();
  Z_DllClose(std::exchange(plugin.library, nullptr));
}

[[nodiscard]] bool CallPhrasePlugin(ZKS_LEXENV* env, ZKS_LEXRESULT* result) {
  const PhraseEntry phrase = plugin.phrase;
  return !phrase || phrase(env, result) != 0;
}

}  // namespace qmv

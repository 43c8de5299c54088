// The optional library that may rewrite the terms of a query. It lies in the engine's own folder and exports
//
//   int WOXLexicalStart(const char* dictionaryFolder);             not 0 when it is ready
//   int WOXLexicalPhrase(ZKS_LEXENV* env, ZKS_LEXRESULT* result);  not 0 on success
//   void WOXLexicalClose(void);
#pragma once

struct ZKS_LEXENV;
struct ZKS_LEXRESULT;

namespace qmv {

// The dictionary cache calls these two, under its mutex. A plug-in that is missing or does not start sets no error.
void LoadPhrasePlugin();
// The same for a plug-in in the folder of the file `enginePath`, in place of the engine's own.
void LoadPhrasePluginBeside(const char* enginePath);
void UnloadPhrasePlugin();

// The plug-in's verdict; true without one. It may replace the result's array with another that Z_MemFree can free.
[[nodiscard]] bool CallPhrasePlugin(ZKS_LEXENV* env, ZKS_LEXRESULT* result);

}  // namespace qmv

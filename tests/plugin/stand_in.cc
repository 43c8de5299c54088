// A phrase plug-in that does as a test tells it.

#include "fixtures/phrase_plugin.h"

extern "C" {

// Must point to a script before the plug-in is started; while it is null, start and the scripted
// phrase call return 1 and close does nothing.
qmv::test::PluginScript* standInScript = nullptr;

int WOXLexicalStart(const char* dictionaryFolder) {
  if (!standInScript) return 1;
  standInScript->startedWith.emplace_back(dictionaryFolder);
  return standInScript->starts;
}

#ifdef QMV_STAND_IN_PARTIAL

// This build defines no WOXLexicalClose.
int WOXLexicalPhrase(ZKS_LEXENV*, ZKS_LEXRESULT*) { return 0; }

#else

int WOXLexicalPhrase(ZKS_LEXENV* env, ZKS_LEXRESULT* result) {
  return standInScript && standInScript->phrase ? standInScript->phrase(env, result) : 1;
}

void WOXLexicalClose() {
  if (standInScript) ++standInScript->closes;
}

#endif

}  // extern "C"

// Finding the names of the entity dictionary among the terms of a query.
#pragma once

#include <qmvkernel/lexical.h>

namespace qmv {

// Where two or more consecutive terms spell an entity, puts its number, from 1, in the high half of their offsets.
// Having no entity dictionary is no failure.
[[nodiscard]] bool MarkEntityTerms(const ZKS_LEXENV& env, ZKS_LEXRESULT& result);

}  // namespace qmv

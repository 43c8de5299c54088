// The marks of kErrAccessCheck for a raw call without the descriptor, record, value or file that it works on, one a
// call. RefuseCall sets them.
#pragma once

#include "kit/failure.h"

namespace qmv {

enum class RawCall : uint32_t {
  kReopen = 2100,
  kNextDataFile = 2101,
  kReadRecord = 2102,
  kSkipRecords = 2103,
  kSaveRecord = 2104,
  kGroupCrypt = 2105,
  kAddControl = 2106,
  kGetControl = 2107,
  kFixControls = 2108,
  kAddValue = 2109,
  kTakeValues = 2110,
  kTakeAllValues = 2111,
  kWriteControlFile = 2112,
  kWriteTransRecord = 2113,
  kWriteTransColumn = 2114,
  kReadTransRecord = 2115,
  kReadTransColumn = 2116,
  kReadRecordTrans = 2117,
  kSourceTrans = 2118,
};

}  // namespace qmv

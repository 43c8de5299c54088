#include "raw/record_head.h"

#include <zunkit/char_class.h>

#include "foundation/errors.h"
#include "kit/ascii.h"
#include "kit/digits.h"
#include "raw/raw_value.h"
#include "raw/refusals.h"

namespace qmv {
namespace {

constexpr std::pair<std::string_view, HeadField> kHeadFields[] = {
    {"ID", HeadField::kDocumentNumber}, {"DOCID", HeadField::kDocumentNumber},
    {"MI", HeadField::kDocumentNumber}, {"MirrorImage", HeadField::kDocumentNumber},
    {"SC", HeadField::kSecurityCode},   {"SecurityCode", HeadField::kSecurityCode},
    {"UG", HeadField::kGroup},          {"UserGroup", HeadField::kGroup},
    {"PWD", HeadField::kPassword},      {"Password", HeadField::kPassword},
};

// The cache keeps the name as the input spells it.
[[nodiscard]] bool CacheGroup(ZKS_RAWDesc& raw, const char* name) {
  if (*name && Z_CompareCaseStr(raw.groupCache.groupName, name, -1, raw.inputCharset) == 0) return true;
  raw.groupCache = {};
  char hostName[kRawNameSize];
  if (std::strlen(name) >= sizeof hostName) return Fail(kErrNoSuchGroup, name);
  SetFieldText(hostName, name);
  ZKS_GroupDict group = {};
  if (!ConvertRawName(hostName, raw.inputCharset, raw.localeCharset) || !ZKF_GetGroupDict(0, hostName, &group))
    return false;
  SetFieldText(group.groupName, name);
  raw.groupCache = group;
  return true;
}

}  // namespace

HeadField HeadFieldNamed(std::string_view name) {
  for (const auto& [known, field] : kHeadFields) {
    if (EqualsNoCase(name, known)) return field;
  }
  return HeadField::kNone;
}

[[nodiscard]] std::optional<uint32_t> WholeNumber(std::string_view text, uint32_t minimum, uint32_t maximum) {
  int64_t value = 0;
  if (!IsWholeNumber(text, minimum, maximum, value)) return std::nullopt;
  return static_cast<uint32_t>(value);
}

void IgnoreRecordCryptIfAsked(ZKS_RAWDesc& raw) {
  if (!raw.ignoreRecordCrypt) return;
  raw.record->securityCode = raw.record->groupCode = 0;
  SetFieldText(raw.record->password, "");
}

}  // namespace qmv

ZKF_NODISCARD int ZKF_GetRawGroupCrypt(ZKS_RAWDesc* raw, const char* groupName) {
  if (!raw || !groupName) return qmv::RefuseCall(qmv::RawCall::kGroupCrypt, 0);
  if (!qmv::CacheGroup(*raw, groupName)) return 0;
  if (raw->record) raw->record->groupCode = raw->groupCache.groupId;
  return 1;
}

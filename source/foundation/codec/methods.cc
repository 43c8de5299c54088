/*
 * Maps method names and codes to their encode and decode routines through two constant tables, one
 * for integers and one for bytes. Lookups by name or code return a row or null, and the public
 * functions turn that null into kNoMethod, a fallback row or a reported error. Init and Release go
 * on to the thread states of method_state.cc, for an integer method only when its row says that it
 * keeps state.
 */
#include "codec/methods.h"

#include "codec/bytes/lzss.h"
#include "codec/bytes/lzssv.h"
#include "codec/bytes/lzwv.h"
#include "codec/bytes/qlz.h"
#include "codec/gzip/gzip.h"
#include "codec/ints/delta.h"
#include "codec/ints/nlzb.h"
#include "codec/ints/ns32.h"
#include "kit/ascii.h"

namespace qmv {
namespace {

// Gives the routine of a method without state the signature of the others.
template <auto kRoutine, typename From, typename To>
[[nodiscard]] bool Stateless(From& from, To& to, MethodState* /*state*/) {
  return kRoutine(from, to);
}

// Find returns the first row that matches, so a name or code must not occur twice in a table. LZBC
// runs the NLZB routines and differs from that row in code and name alone.
constexpr IntMethod kIntMethods[] = {
    {kMethodNS32, "NS3-2", true, NS32Encode, NS32Decode, NS32DecodeFirst},
    {kMethodDelta, "DELTA", false, Stateless<DeltaEncode>, Stateless<DeltaDecode>, Stateless<DeltaDecodeFirst>},
    {kMethodNLZB, "NLZB", false, Stateless<NLZBEncode>, Stateless<NLZBDecode>, Stateless<NLZBDecodeFirst>},
    {kMethodLZBC, "LZBC", false, Stateless<NLZBEncode>, Stateless<NLZBDecode>, Stateless<NLZBDecodeFirst>},
};

// These rows have no keepsState flag: Init takes a thread state for whichever byte method it
// finds.
constexpr ByteMethod kByteMethods[] = {
    {kMethodLZWV, "LZWV", LZWVEncode, LZWVDecode},
    {kMethodLZSS, "LZSS", LZSSEncode, LZSSDecode},
    {kMethodLZSSV, "LZSSV12-4", LZSSVEncode, LZSSVDecode},
    {kMethodGZIP, kDefaultByteMethod, GZIPEncode, GZIPDecode},
    {kMethodQLZ, "QLZ", QLZEncode, QLZDecode},
};

template <typename Method, size_t kCount>
const Method* Find(const Method (&methods)[kCount], std::string_view name) {
  const Method* found = std::ranges::find_if(methods, [&](const Method& one) { return EqualsNoCase(one.name, name); });
  return found == std::end(methods) ? nullptr : found;
}

// The code stays a 32-bit number for the comparison. Cast to MethodCode first, 258 would be cut to
// 2 and pass for DELTA.
template <typename Method, size_t kCount>
const Method* Find(const Method (&methods)[kCount], int32_t code) {
  const Method* found = std::ranges::find(methods, code, &Method::code);
  return found == std::end(methods) ? nullptr : found;
}

// Fail only reports; the null still goes back to the caller, who must test for it.
template <typename Method>
[[nodiscard]] const Method* KnownOrFail(const Method* method, std::string_view name) {
  if (!method) Fail(kErrUnknownMethod, std::string(name));
  return method;
}

// False for an unknown code as well as for a method without state. Init and Release both ask here,
// so they agree on which codes are counted.
[[nodiscard]] bool IntMethodKeepsState(int32_t code) {
  const IntMethod* method = Find(kIntMethods, code);
  return method && method->keepsState;
}

}  // namespace

MethodCode GetIntMethodCode(std::string_view name) {
  const IntMethod* method = Find(kIntMethods, name);
  return method ? method->code : kNoMethod;
}

MethodCode GetByteMethodCode(std::string_view name) {
  const ByteMethod* method = Find(kByteMethods, name);
  return method ? method->code : kNoMethod;
}

MethodCode GetIntMethodName(char* name, int32_t code) {
  const IntMethod* method = Find(kIntMethods, code);
  // For instance, -1 becomes LZBC, while 0 and 99 become NS3-2. Both fallbacks have rows in the
  // table, so `method` is not null below.
  if (!method) method = Find(kIntMethods, code < 0 ? kMethodLZBC : kMethodNS32);
  // The extra byte is for the NUL: "NS3-2" takes 5 + 1 = 6, which is kIntMethodNameSize.
  if (name) SetFieldText({name, method->name.size() + 1}, method->name);
  return method->code;
}

void SetDefaultByteMethod(char* name) { std::ranges::copy(kDefaultByteMethod, name); }

[[nodiscard]] bool InitMethodByName(std::string_view name) {
  // kNoMethod is zero, so a name that is no integer method's falls through to the byte methods.
  // Only that second lookup reports an error, and so an integer name leaves none behind.
  if (const MethodCode code = GetIntMethodCode(name)) return InitIntMethod(code);
  const ByteMethod* method = SelectByteMethod(name);
  return method && InitThreadState(method->code);
}

void ReleaseMethodByName(std::string_view name) {
  // No name is in both tables, so at least one of these codes is kNoMethod, which matches no row
  // and releases nothing.
  ReleaseIntMethod(GetIntMethodCode(name));
  ReleaseByteMethod(GetByteMethodCode(name));
}

[[nodiscard]] bool InitIntMethod(int32_t code) {
  // The cast is reached only after a row with this code was found, so the value fits the
  // enumeration.
  return !IntMethodKeepsState(code) || InitThreadState(static_cast<MethodCode>(code));
}

[[nodiscard]] bool InitByteMethod(int32_t code) {
  const ByteMethod* method = Find(kByteMethods, code);
  return !method || InitThreadState(method->code);
}

void ReleaseIntMethod(int32_t code) {
  if (IntMethodKeepsState(code)) ReleaseThreadState(static_cast<MethodCode>(code));
}

void ReleaseByteMethod(int32_t code) {
  if (const ByteMethod* method = Find(kByteMethods, code)) ReleaseThreadState(method->code);
}

[[nodiscard]] const IntMethod* SelectIntMethod(std::string_view name) {
  return KnownOrFail(Find(kIntMethods, name), name);
}
[[nodiscard]] const ByteMethod* SelectByteMethod(std::string_view name) {
  return KnownOrFail(Find(kByteMethods, name), name);
}

}  // namespace qmv

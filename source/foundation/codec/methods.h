// The compression methods by name and by code. Names are compared without regard to case.
#pragma once

#include <string_view>

#include "codec/bit_io.h"
#include "codec/errors.h"
#include "codec/method_state.h"
#include "codec/word_io.h"

namespace qmv {

// The method of the text in a new data file.
constexpr char kDefaultByteMethod[] = "GZIP";
constexpr size_t kIntMethodNameSize = sizeof "NS3-2";

// kNoMethod for a name that is not of the kind.
MethodCode GetIntMethodCode(std::string_view name);
MethodCode GetByteMethodCode(std::string_view name);

// Writes the stored name (kIntMethodNameSize bytes at most; `name` may be null) and returns its code. A code that is no
// integer method's selects LZBC when it is negative, and NS3-2 otherwise.
MethodCode GetIntMethodName(char* name, int32_t code);
// Writes kDefaultByteMethod with its NUL.
void SetDefaultByteMethod(char* name);

// Take and drop a reference on the calling thread's state of a method, which serves calls made without a codec object.
// Init fails with kErrUnknownMethod for a name that is no method's; Release ignores such a name.
[[nodiscard]] bool InitMethodByName(std::string_view name);
void ReleaseMethodByName(std::string_view name);

// The same by code. A code that is not of the kind succeeds and does nothing.
[[nodiscard]] bool InitIntMethod(int32_t code);
[[nodiscard]] bool InitByteMethod(int32_t code);
void ReleaseIntMethod(int32_t code);
void ReleaseByteMethod(int32_t code);

// A table of a few rows, its fields in their order of reading: the padding costs a few bytes.
struct IntMethod {
  MethodCode code;
  std::string_view name;
  bool keepsState;
  bool (*encode)(ZKS_WordIO& source, ZKS_BitIO& sink, MethodState* state);
  bool (*decode)(ZKS_BitIO& source, ZKS_WordIO& sink, MethodState* state);
  bool (*decodeFirst)(ZKS_BitIO& source, uint32_t& value, MethodState* state);
};

struct ByteMethod {
  MethodCode code;
  std::string_view name;
  bool (*encode)(ZKS_ByteIO& source, ZKS_BitIO& sink, MethodState* state);
  bool (*decode)(ZKS_BitIO& source, ZKS_ByteIO& sink, MethodState* state);
};

// Null, with kErrUnknownMethod, for a name that is not of the kind.
[[nodiscard]] const IntMethod* SelectIntMethod(std::string_view name);
[[nodiscard]] const ByteMethod* SelectByteMethod(std::string_view name);

}  // namespace qmv

# Language level, warnings, sanitizers and output folders of every target.

set(CMAKE_C_STANDARD 11)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

find_program(CCACHE ccache)
if(CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE})
endif()

# Records are initialised by naming the fields that matter; the rest are meant to be zero.
add_compile_options(-Wall -Wextra -Wshadow -Werror -Wno-missing-field-initializers -fno-semantic-interposition)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports overlapping copies inside std::string concatenation that cannot happen.
  add_compile_options(-Wno-restrict)
endif()

# The library is position-independent and may be opened by dlopen, so its thread-locals are reached through the
# dynamic TLS model. On x86-64 the default dialect makes that a call to __tls_get_addr at every use; TLS descriptors
# resolve once, to a two-instruction path when the library's block sits in static TLS (the library linked normally),
# and to a lazily allocated block when it does not (dlopen). AArch64 uses descriptors already.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag(-mtls-dialect=gnu2 QMV_HAS_TLS_DESCRIPTORS)
  if(QMV_HAS_TLS_DESCRIPTORS)
    add_compile_options(-mtls-dialect=gnu2)
  endif()
endif()

if(QMV_SANITIZE)
  add_compile_options(-fsanitize=${QMV_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=${QMV_SANITIZE})
endif()

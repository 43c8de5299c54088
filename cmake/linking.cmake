# How the shared objects link.

# Makes linking `target` fail on a symbol that nothing it links defines. Clang leaves its sanitizers' routines to the
# program, so there the check is left to GCC builds.
function(qmv_refuse_undefined target)
  target_link_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:LINKER:--no-undefined>)
endfunction()

# Makes the shared library `target` export the symbols that the version script `map` names and no others, bind its
# own calls to itself, and carry the project's version in its name: lib<name>.so.<major> is what a host records.
function(qmv_export_only target map)
  target_link_options(${target} PRIVATE LINKER:--version-script=${map} LINKER:-Bsymbolic-functions)
  qmv_refuse_undefined(${target})
  set_target_properties(${target} PROPERTIES
    LINK_DEPENDS ${map} VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endfunction()

# How the shared objects link.

# Makes linking `target` fail on a symbol that nothing it links defines. Clang leaves its sanitizers' routines to the
# program, so there the check is left to GCC builds.
function(qmv_refuse_undefined target)
  target_link_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:LINKER:--no-undefined>)
endfunction()

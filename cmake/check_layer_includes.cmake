# Refuses every include by which a file of one layer reaches a file of a layer that it does not stand on, then touches
# STAMP. MANIFEST, written by layers.cmake, sets LAYER, the FILES of its folder, BENEATH (the layers beneath it), LAYERS
# and FOLDER_<layer> for each of them.
#
# An include is followed as the compiler follows it. A quoted one is looked for beside the file that names it first, and
# ".." leaves any folder, the linked faces of layers.cmake among them; one that names a layer's face, "index/...", lands
# in that layer's folder, or in a layer within it ("foundation/codec/..." is the layer codec). Every file of the folder
# is read, whatever its kind, and headers that no source compiles as well, so that a header of a lower layer cannot hand
# a higher one's inline functions on unseen. An include whose header a macro names cannot be followed and is refused.
#
#   cmake -D MANIFEST=file -D STAMP=file -P check_layer_includes.cmake

cmake_minimum_required(VERSION 3.25)
include("${MANIFEST}")

# Sets `out` to the layer whose folder holds `path` most closely, or to "" when no layer holds it.
function(owner_of path out)
  set(owner "")
  set(longest 0)
  foreach(layer IN LISTS LAYERS)
    set(folder "${FOLDER_${layer}}/")
    cmake_path(IS_PREFIX folder "${path}" NORMALIZE inside)
    string(LENGTH "${folder}" length)
    if(inside AND length GREATER longest)
      set(owner ${layer})
      set(longest ${length})
    endif()
  endforeach()
  set(${out} "${owner}" PARENT_SCOPE)
endfunction()

# Sets `out` to why the operand `named` of an include in `file` reaches outside the layer, or to "".
function(why_outside file named out)
  if(NOT named MATCHES "^(\"[^\"]+\"|<[^>]+>)")
    set(${out} "names its header through a macro" PARENT_SCOPE)
    return()
  endif()
  string(SUBSTRING "${CMAKE_MATCH_1}" 0 1 delimiter)
  string(REGEX REPLACE "^.(.*).$" "\\1" path "${CMAKE_MATCH_1}")
  string(REGEX MATCH "^([^/]*)/?(.*)$" parts "${path}")
  set(first "${CMAKE_MATCH_1}")
  set(rest "${CMAKE_MATCH_2}")
  cmake_path(GET file PARENT_PATH beside)
  set(reached "")
  if(delimiter STREQUAL "\"" AND EXISTS "${beside}/${path}")
    set(reached "${beside}/${path}")
  elseif(first IN_LIST LAYERS)
    set(reached "${FOLDER_${first}}/${rest}")
  elseif(path MATCHES "(^|/)\\.\\.(/|$)")
    set(${out} "climbs out of an include folder" PARENT_SCOPE)
    return()
  endif()
  set(why "")
  if(reached)
    owner_of("${reached}" owner)
    if(NOT owner)
      set(why "reaches a file that no layer holds")
    elseif(NOT owner STREQUAL LAYER AND NOT owner IN_LIST BENEATH)
      set(why "reaches the layer ${owner}, which ${LAYER} does not stand on")
    endif()
  endif()
  set(${out} "${why}" PARENT_SCOPE)
endfunction()

# Sets `out` to the operands of the include directives in `file`: what follows "#include", "#include_next" or
# "#import", however the directive is spelt ("%:" for "#", a comment or a continued line within it).
function(includes_of file out)
  file(READ "${file}" text)
  # List separators and brackets would split or join the lines below; no header name holds them.
  string(REGEX REPLACE "[][;]" " " text "${text}")
  string(REPLACE "\\\n" "" text "${text}")
  string(REGEX MATCHALL "(^|\n)[ \t]*(#|%:)[^\n]*" directives "${text}")
  set(operands "")
  foreach(directive IN LISTS directives)
    string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " directive "${directive}")
    if(directive MATCHES "^\n?[ \t]*(#|%:)[ \t]*(include|include_next|import)([^A-Za-z0-9_].*|)$")
      string(STRIP "${CMAKE_MATCH_3}" operand)
      list(APPEND operands "${operand}")
    endif()
  endforeach()
  set(${out} "${operands}" PARENT_SCOPE)
endfunction()

set(refused 0)
foreach(file IN LISTS FILES)
  owner_of("${file}" owner)
  if(NOT owner STREQUAL LAYER)
    continue()  # A layer within this one checks its own.
  endif()
  includes_of("${file}" operands)
  foreach(named IN LISTS operands)
    why_outside("${file}" "${named}" why)
    if(why)
      message("${file}: include ${named}: ${why}")
      math(EXPR refused "${refused} + 1")
    endif()
  endforeach()
endforeach()

if(refused)
  message(FATAL_ERROR "The layer ${LAYER} reaches outside its folder and the layers beneath it by ${refused} "
    "include(s); include a layer it stands on as \"<layer>/<header>\", or take a callback from above.")
endif()
file(TOUCH "${STAMP}")

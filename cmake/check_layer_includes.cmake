# Refuses every include by which a file of one layer reaches a file outside its layer's folder through a relative path,
# then touches STAMP.
#
# The compiler looks for a quoted include beside the file that names it before it looks in the include folders, and it
# follows ".." out of any folder, the linked faces of layers.cmake among them. So "../index/handle/index_header.h" from
# storage/, or "codec/stream.h" from foundation/ (whose subfolder codec/ is a layer of its own), would reach a layer
# that the faces keep out. What is left is safe: a quoted include that is not found beside its file, and has no "..",
# goes on to the include folders, where only the layers beneath can be found.
#
#   cmake -D LAYER=name -D FOLDER=path [-D EXCEPT=subfolder] -D STAMP=file -P check_layer_includes.cmake

cmake_path(SET folder NORMALIZE "${FOLDER}/")
file(GLOB_RECURSE files ${folder}*.c ${folder}*.cc ${folder}*.h)
if(EXCEPT)
  file(GLOB_RECURSE excepted ${folder}${EXCEPT}/*)
  list(REMOVE_ITEM files ${excepted} "")
endif()

# Whether `path`, a file found beside an includer, is one of the layer's own.
function(is_own path out)
  cmake_path(IS_PREFIX folder "${path}" NORMALIZE own)
  if(own AND EXCEPT)
    set(excepted_folder "${folder}${EXCEPT}/")
    cmake_path(IS_PREFIX excepted_folder "${path}" NORMALIZE excepted)
    if(excepted)
      set(own FALSE)
    endif()
  endif()
  set(${out} ${own} PARENT_SCOPE)
endfunction()

# Sets `out` to why the include `named` (its delimiter first) of `file` reaches outside the layer, or to "".
function(why_outside file named out)
  string(SUBSTRING "${named}" 0 1 delimiter)
  string(SUBSTRING "${named}" 1 -1 path)
  cmake_path(GET file PARENT_PATH beside)
  set(found "${beside}/${path}")
  set(climbs FALSE)
  if(path MATCHES "(^|/)\\.\\.(/|$)")
    set(climbs TRUE)
  endif()
  set(why "")
  if(climbs AND (delimiter STREQUAL "<" OR NOT EXISTS "${found}"))
    set(why "climbs out of an include folder")
  elseif(delimiter STREQUAL "\"" AND EXISTS "${found}")
    is_own("${found}" own)
    if(NOT own)
      set(why "reaches another layer's file beside it")
    endif()
  endif()
  set(${out} "${why}" PARENT_SCOPE)
endfunction()

set(refused 0)
foreach(file IN LISTS files)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "[<\"][^>\"]+" named "${line}")
    why_outside("${file}" "${named}" why)
    if(why)
      string(STRIP "${line}" shown)
      message("${file}: ${shown}: ${why}")
      math(EXPR refused "${refused} + 1")
    endif()
  endforeach()
endforeach()

if(refused)
  message(FATAL_ERROR "The layer ${LAYER} reaches outside its folder by ${refused} relative include(s); include a "
    "layer it stands on as \"<layer>/<header>\", or take a callback from above.")
endif()
file(TOUCH "${STAMP}")

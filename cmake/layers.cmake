# A layer is a folder of source/ and a static library of the same name.
#
# Its headers are reached as "<layer>/<header>" through an include folder that holds a link to that layer alone, so
# including a layer that is not among STANDS_ON (or beneath those) does not compile. Its tests link nothing above it,
# so calling upward does not link.

# Sets `out` to the sources below `folder`, less those in the subfolder `except`.
function(qmv_collect_sources out folder except)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/*.cc ${folder}/*.c)
  if(except)
    file(GLOB_RECURSE excepted CONFIGURE_DEPENDS ${folder}/${except}/*)
    list(REMOVE_ITEM sources ${excepted} "")
  endif()
  if(NOT sources)
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/empty.cc CONTENT "")
    set(sources ${PROJECT_BINARY_DIR}/empty.cc)
  endif()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# Makes the headers of `folder`, and no others, reachable as "<name>/<header>" for `target` and its users.
function(qmv_expose_folder target scope name folder)
  set(face ${PROJECT_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${face})
  file(CREATE_LINK ${folder} ${face}/${name} SYMBOLIC)
  target_include_directories(${target} ${scope} ${face})
endfunction()

function(qmv_layer name folder)
  cmake_parse_arguments(LAYER "" "EXCEPT" "STANDS_ON;USES" ${ARGN})
  qmv_collect_sources(sources ${CMAKE_CURRENT_SOURCE_DIR}/${folder} "${LAYER_EXCEPT}")
  add_library(${name} STATIC ${sources})
  qmv_expose_folder(${name} PUBLIC ${name} ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  target_link_libraries(${name} PUBLIC ${LAYER_STANDS_ON} PRIVATE ${LAYER_USES})
  set_property(GLOBAL APPEND PROPERTY QMV_LAYERS ${name})
endfunction()

# A layer is a folder of source/ and a static library of the same name. Building it refuses every use of a layer that
# is not among STANDS_ON (or beneath those):
#
# - Its headers are reached as "<layer>/<header>" through an include folder that holds a link to that layer alone, so
#   naming a higher layer's header that way does not compile.
# - Before its sources compile, check_layer_includes.cmake refuses an include that reaches outside its folder by a
#   relative path, which the compiler would find without the include folders (and so would let a higher layer's
#   inline function or constant in unseen).
# - Its objects are linked on their own into <layer>_alone, a shared object that has only the layers beneath to draw
#   on and may leave no symbol undefined, so calling upward does not link. The engine library waits for every one.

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

# Makes the layer `name` refuse, before it compiles, the relative includes that reach outside `folder`.
function(qmv_check_includes name folder except)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${folder}/*.cc ${folder}/*.c ${folder}/*.h)
  set(stamp ${PROJECT_BINARY_DIR}/layers/${name}.includes)
  set(script ${PROJECT_SOURCE_DIR}/cmake/check_layer_includes.cmake)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -D LAYER=${name} -D FOLDER=${folder} -D EXCEPT=${except} -D STAMP=${stamp} -P ${script}
    DEPENDS ${files} ${script}
    COMMENT "Checking the includes of the layer ${name}" VERBATIM)
  add_custom_target(${name}_includes DEPENDS ${stamp})
  add_dependencies(${name} ${name}_includes)
endfunction()

# Links the objects of the layer `name` on their own, against `beneath` and nothing else.
function(qmv_link_alone name beneath)
  add_library(${name}_alone SHARED $<TARGET_OBJECTS:${name}>)
  target_link_libraries(${name}_alone PRIVATE ${beneath})
  set_target_properties(${name}_alone PROPERTIES
    LINKER_LANGUAGE CXX LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/layers/alone)
  qmv_refuse_undefined(${name}_alone)
endfunction()

function(qmv_layer name folder)
  cmake_parse_arguments(LAYER "" "EXCEPT" "STANDS_ON;USES" ${ARGN})
  set(folder ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  qmv_collect_sources(sources ${folder} "${LAYER_EXCEPT}")
  add_library(${name} STATIC ${sources})
  qmv_expose_folder(${name} PUBLIC ${name} ${folder})
  target_link_libraries(${name} PUBLIC ${LAYER_STANDS_ON} PRIVATE ${LAYER_USES})
  qmv_check_includes(${name} ${folder} "${LAYER_EXCEPT}")
  qmv_link_alone(${name} "${LAYER_STANDS_ON};${LAYER_USES}")
  set_property(GLOBAL APPEND PROPERTY QMV_LAYERS ${name})
endfunction()

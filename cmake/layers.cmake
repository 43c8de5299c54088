# A layer is a folder of source/ and a static library of the same name. Building it refuses every use of a layer that
# is not among STANDS_ON (or beneath those):
#
# - A layer stands only on layers declared before it, so none can list, or be handed through another target, a layer
#   above it among its link libraries: the order of the declarations is the order of the layers.
# - Its headers are reached as "<layer>/<header>" through an include folder that holds a link to that layer alone, so
#   naming a higher layer's header that way does not compile.
# - Before its sources compile, check_layer_includes.cmake follows every include of every file in its folder, headers
#   that nothing compiles among them, and refuses one that lands in a layer it does not stand on (which the compiler
#   would find by a relative path without the include folders, and so let a higher layer's inline function or
#   constant in unseen).
# - Its objects are linked on their own into <layer>_alone, a shared object that has only the layers beneath to draw
#   on and may leave no symbol undefined, so calling upward does not link. The engine library waits for every one.
#
# The first and the third are set up by qmv_close_layers, which the first layer leaves for the end of its folder's
# CMakeLists.txt, when every layer is known.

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
  qmv_link_alone(${name} "${LAYER_STANDS_ON};${LAYER_USES}")
  get_property(declared GLOBAL PROPERTY QMV_LAYERS)
  if(NOT declared)
    cmake_language(DEFER CALL qmv_close_layers)
  endif()
  set_property(GLOBAL APPEND PROPERTY QMV_LAYERS ${name})
  set_property(GLOBAL PROPERTY QMV_FOLDER_${name} ${folder})
endfunction()

# Appends to the variable `found` the layers that `target` links, directly or through targets that are not layers,
# and that are not in it yet. What a layer links is not followed: that layer is checked on its own.
function(qmv_linked_layers target layers found)
  get_target_property(type ${target} TYPE)
  set(links "")
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    if(NOT type STREQUAL "INTERFACE_LIBRARY" OR property STREQUAL "INTERFACE_LINK_LIBRARIES")
      get_target_property(more ${target} ${property})
      if(more)
        list(APPEND links ${more})
      endif()
    endif()
  endforeach()
  list(TRANSFORM links REPLACE "^\\$<LINK_ONLY:(.+)>$" "\\1")
  set(seen ${${found}})
  foreach(link IN LISTS links)
    if(link IN_LIST seen OR NOT TARGET "${link}")
      continue()
    endif()
    list(APPEND seen ${link})
    if(NOT link IN_LIST layers)
      qmv_linked_layers(${link} "${layers}" seen)
    endif()
  endforeach()
  set(${found} ${seen} PARENT_SCOPE)
endfunction()

# Sets `out` to the layers beneath `name`: those it links and those they stand on. Refuses a layer that links one that
# is not declared before it, in `declared`.
function(qmv_layers_beneath name declared out)
  get_property(layers GLOBAL PROPERTY QMV_LAYERS)
  set(linked "")
  qmv_linked_layers(${name} "${layers}" linked)
  qmv_linked_layers(${name}_alone "${layers}" linked)
  set(beneath "")
  foreach(link IN LISTS linked)
    if(NOT link IN_LIST layers OR link STREQUAL name)
      continue()
    endif()
    if(NOT link IN_LIST declared)
      message(FATAL_ERROR "The layer ${name} links ${link}, which is not beneath it: a layer stands only on the "
        "layers declared before it.")
    endif()
    get_property(below GLOBAL PROPERTY QMV_BENEATH_${link})
    list(APPEND beneath ${link} ${below})
  endforeach()
  list(REMOVE_DUPLICATES beneath)
  set(${out} "${beneath}" PARENT_SCOPE)
endfunction()

# Sets `out` to the files below `folder`, of whatever kind, less what editors leave beside them: a lock that links to
# nowhere, a swap file or a backup.
function(qmv_layer_files out folder)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${folder}/*)
  list(FILTER files EXCLUDE REGEX "(/\\.#[^/]*|\\.sw[a-p]|~)$")
  set(present "")
  foreach(file IN LISTS files)
    if(EXISTS "${file}")
      list(APPEND present "${file}")
    endif()
  endforeach()
  set(${out} "${present}" PARENT_SCOPE)
endfunction()

# Makes the layer `name` refuse, before it compiles, an include that lands in a layer not among `beneath`.
function(qmv_check_includes name beneath)
  get_property(layers GLOBAL PROPERTY QMV_LAYERS)
  get_property(folder GLOBAL PROPERTY QMV_FOLDER_${name})
  set(manifest "set(LAYER ${name})\nset(BENEATH ${beneath})\nset(LAYERS ${layers})\n")
  foreach(layer IN LISTS layers)
    get_property(its_folder GLOBAL PROPERTY QMV_FOLDER_${layer})
    string(APPEND manifest "set(FOLDER_${layer} \"${its_folder}\")\n")
  endforeach()
  qmv_layer_files(files ${folder})
  list(JOIN files "\"\n  \"" quoted)
  string(APPEND manifest "set(FILES\n  \"${quoted}\")\n")
  set(base ${PROJECT_BINARY_DIR}/layers/${name})
  file(CONFIGURE OUTPUT ${base}.layers.cmake CONTENT "${manifest}" @ONLY)
  set(script ${PROJECT_SOURCE_DIR}/cmake/check_layer_includes.cmake)
  add_custom_command(OUTPUT ${base}.includes
    COMMAND ${CMAKE_COMMAND} -D MANIFEST=${base}.layers.cmake -D STAMP=${base}.includes -P ${script}
    DEPENDS ${files} ${script} ${base}.layers.cmake
    COMMENT "Checking the includes of the layer ${name}" VERBATIM)
  add_custom_target(${name}_includes DEPENDS ${base}.includes)
  add_dependencies(${name} ${name}_includes)
endfunction()

# Gives each layer, in the order of their declarations, what stands beneath it and its include check.
function(qmv_close_layers)
  get_property(layers GLOBAL PROPERTY QMV_LAYERS)
  set(declared "")
  foreach(name IN LISTS layers)
    qmv_layers_beneath(${name} "${declared}" beneath)
    set_property(GLOBAL PROPERTY QMV_BENEATH_${name} ${beneath})
    qmv_check_includes(${name} "${beneath}")
    list(APPEND declared ${name})
  endforeach()
endfunction()

# The temporary folder of a test run. Every test makes its files below FOLDER, which is emptied before the first test
# and must be empty after the last: what a test leaves behind would otherwise pile up in the system's temporary folder,
# run after run, unseen.
#
#   cmake -D FOLDER=path -D STEP=empty|check -P temporary_folder.cmake

cmake_minimum_required(VERSION 3.25)

if(STEP STREQUAL "empty")
  file(REMOVE_RECURSE "${FOLDER}")
  file(MAKE_DIRECTORY "${FOLDER}")
elseif(STEP STREQUAL "check")
  file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE "${FOLDER}" "${FOLDER}/*")
  if(left)
    list(JOIN left "\n  " names)
    message(FATAL_ERROR "The tests left these behind in ${FOLDER}:\n  ${names}")
  endif()
else()
  message(FATAL_ERROR "STEP is empty or check, not '${STEP}'")
endif()

# What `cmake --install` gives a host: both libraries, their headers, the CMake package `qmvkernel`, whose target
# qmvkernel::qmvkernel64 brings all of that, and a pkg-config file for each library.

include(CMakePackageConfigHelpers)

set(package_folder ${CMAKE_INSTALL_LIBDIR}/cmake/qmvkernel)
set_target_properties(qmvkernel64 PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS qmvkernel64 zunkit64 EXPORT qmvkernel INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/qmvkernel support/include/zunkit TYPE INCLUDE)
install(EXPORT qmvkernel NAMESPACE qmvkernel:: FILE qmvkernel-config.cmake DESTINATION ${package_folder})

# Within a major version the interface only grows, and the libraries' names carry that number, so a host that asks for
# 1.2 takes any 1.x from 1.2 on.
write_basic_package_version_file(qmvkernel-config-version.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qmvkernel-config-version.cmake DESTINATION ${package_folder})

# The pkg-config file of `library`, which finds the prefix from where it lies, so the package may be moved. Only the
# shared libraries are installed and their headers include none of their dependencies', so what they link stays
# private and is named as flags: it is needed only to link statically.
function(qmv_install_pkg_config library description requires private_libs)
  set(folder ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  set(root /)
  cmake_path(RELATIVE_PATH root BASE_DIRECTORY /${folder} OUTPUT_VARIABLE to_prefix)
  set(file ${PROJECT_BINARY_DIR}/${library}.pc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/library.pc.in ${file} @ONLY)
  install(FILES ${file} DESTINATION ${folder})
endfunction()

qmv_install_pkg_config(zunkit64 "The support library of qmvkernel: files, memory, errors, text, locks, thread flows" ""
  "-licuuc -pthread -ldl")
qmv_install_pkg_config(qmvkernel64 "The storage-and-text engine of a full-text database server"
  "zunkit64 = ${PROJECT_VERSION}"
  "-lpcre2-posix -lpcre2-8 -lstemmer -pthread")

# What `cmake --install` gives a host: both libraries, their headers, and the package `qmvkernel`, whose target
# qmvkernel::qmvkernel64 brings all of that.

set_target_properties(qmvkernel64 PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS qmvkernel64 zunkit64 EXPORT qmvkernel INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/qmvkernel support/include/zunkit TYPE INCLUDE)
install(EXPORT qmvkernel NAMESPACE qmvkernel:: FILE qmvkernel-config.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qmvkernel)

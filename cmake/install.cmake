# Installs the shared library, its public headers, a pkg-config file and a
# CMake package configuration.
include(CMakePackageConfigHelpers)

install(TARGETS kelvunative EXPORT kelvunativeTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY include/kelvunative DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

configure_file(cmake/kelvunative.pc.in kelvunative.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kelvunative.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(KELVU_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kelvunative)
install(EXPORT kelvunativeTargets NAMESPACE kelvunative::
  DESTINATION ${KELVU_CMAKE_DIR})
configure_package_config_file(cmake/kelvunativeConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/kelvunativeConfig.cmake
  INSTALL_DESTINATION ${KELVU_CMAKE_DIR})
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/kelvunativeConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/kelvunativeConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/kelvunativeConfigVersion.cmake
  DESTINATION ${KELVU_CMAKE_DIR})

# Install rules: the shared library (versioned, with its SONAME), the public
# header, a CMake package (find_package(tabula32) gives tabula32::tabula32) and
# a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS tabula32 EXPORT tabula32Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/tabula32.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(TABULA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tabula32)
install(EXPORT tabula32Targets NAMESPACE tabula32:: DESTINATION ${TABULA_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tabula32Config.cmake.in
  ${PROJECT_BINARY_DIR}/tabula32Config.cmake INSTALL_DESTINATION ${TABULA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tabula32ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tabula32Config.cmake
  ${PROJECT_BINARY_DIR}/tabula32ConfigVersion.cmake DESTINATION ${TABULA_CMAKE_DIR})

file(RELATIVE_PATH TABULA_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" TABULA_PC_TO_PREFIX "${TABULA_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/tabula32.pc.in ${PROJECT_BINARY_DIR}/tabula32.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tabula32.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

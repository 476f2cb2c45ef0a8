# Installation: the two shared libraries, their headers, the dovod tool, a
# CMake package (find_package(dovod) gives the imported target dovod::dovod)
# and a pkg-config file.
include(CMakePackageConfigHelpers)

set(DOVOD_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/dovod)

set_target_properties(dovod-1 PROPERTIES EXPORT_NAME dovod)
set_target_properties(kq-1 PROPERTIES EXPORT_NAME kq)

# dovod-1 needs libkq-1 at run time; both go into the exported package.
install(TARGETS dovod-1 kq-1 EXPORT dovodTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/dovod.h ${PROJECT_SOURCE_DIR}/kq/include/kq.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(TARGET dovod)
  # The installed tool finds the installed libraries next to it.
  set_target_properties(dovod PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS dovod RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT dovodTargets NAMESPACE dovod:: DESTINATION ${DOVOD_CMAKE_DIR} FILE dovodTargets.cmake)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/dovodConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/dovodConfig.cmake
  INSTALL_DESTINATION ${DOVOD_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/dovodConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dovodConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/dovodConfigVersion.cmake
  DESTINATION ${DOVOD_CMAKE_DIR})

# The pkg-config file locates the prefix from its own folder, so the tree
# can be installed under any prefix (cmake --install --prefix) and moved.
file(RELATIVE_PATH DOVOD_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" DOVOD_PC_TO_PREFIX "${DOVOD_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/dovod.pc.in ${CMAKE_CURRENT_BINARY_DIR}/dovod.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dovod.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Install rules: the library, its public header, the command-line tools, the default tuning
# file, a CMake package (find_package(NerkTnr) gives NerkTnr::nerk_tnr) and a pkg-config file.
#
# The platform libraries built under platform/ are stand-ins for the device's own
# (libnerklog.so, libnerk.mempool.so, libnerk_algo_utils.so). They are installed beside the
# library so that an installed tree runs on a Linux host; a device build links and ships the
# device's libraries instead and leaves these out (NERK_INSTALL_PLATFORM_STANDINS=OFF).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

option(NERK_INSTALL_PLATFORM_STANDINS "Install the stand-in platform libraries" ON)

# Installed binaries find the library and the stand-ins beside them.
set_target_properties(nerk_tnr PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS nerk_tnr EXPORT NerkTnrTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/nerk_tnr.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(NERK_INSTALL_PLATFORM_STANDINS)
  install(TARGETS nerklog nerk_mempool nerk_algo_utils
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# The tools look for ../share/nerk-tnr/tnr_tuning.xml beside their own folder.
install(FILES ${PROJECT_SOURCE_DIR}/config/tnr_tuning.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/nerk-tnr)
if(NERK_BUILD_TOOLS)
  set_target_properties(nerk-tnr nerk-flow PROPERTIES
    INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS nerk-tnr nerk-flow RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(NERK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/NerkTnr)
install(EXPORT NerkTnrTargets NAMESPACE NerkTnr:: DESTINATION ${NERK_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/package/NerkTnrConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/NerkTnrConfig.cmake INSTALL_DESTINATION ${NERK_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/NerkTnrConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/NerkTnrConfig.cmake
              ${PROJECT_BINARY_DIR}/package/NerkTnrConfigVersion.cmake
  DESTINATION ${NERK_CMAKE_DIR})

# The pkg-config file names its prefix relative to its own folder, so that an installed tree
# can be moved (cmake --install --prefix DIR) and still be found through PKG_CONFIG_PATH.
file(RELATIVE_PATH NERK_PC_TO_PREFIX "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
string(REGEX REPLACE "/$" "" NERK_PC_TO_PREFIX "${NERK_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/package/nerk_tnr.pc.in
  ${PROJECT_BINARY_DIR}/package/nerk_tnr.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/nerk_tnr.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

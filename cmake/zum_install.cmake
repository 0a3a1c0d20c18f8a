# What `cmake --install` puts where: libzum (static and shared) and its
# public headers, the console programs, a CMake package (find_package(zum) ->
# zum::zum, zum::zum_static, zum::zum_shared) and pkg-config files (zum.pc,
# zum-static.pc). Both descriptions locate the prefix relative to
# themselves, so an installed tree may be moved or installed with --prefix.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZUM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zum)

install(TARGETS zum EXPORT zumTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The other kind of library, under the same name (libzum.a beside libzum.so).
target_include_directories(${ZUM_OTHER_LIBRARY} INTERFACE
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS ${ZUM_OTHER_LIBRARY} EXPORT zumTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT zumTargets NAMESPACE zum:: DESTINATION ${ZUM_CMAKE_DIR})

configure_package_config_file(cmake/zumConfig.cmake.in zumConfig.cmake
  INSTALL_DESTINATION ${ZUM_CMAKE_DIR})
write_basic_package_version_file(zumConfigVersion.cmake
  COMPATIBILITY ${ZUM_VERSION_COMPATIBILITY})
install(FILES ${PROJECT_BINARY_DIR}/zumConfig.cmake ${PROJECT_BINARY_DIR}/zumConfigVersion.cmake
  DESTINATION ${ZUM_CMAKE_DIR})

file(RELATIVE_PATH ZUM_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" ZUM_PC_TO_PREFIX "${ZUM_PC_TO_PREFIX}")
# zum.pc links the shared library (which -lzum finds first), zum-static.pc
# the archive with the C++ runtime it needs.
list(TRANSFORM ZUM_CXX_RUNTIME PREPEND "-l" OUTPUT_VARIABLE ZUM_PC_RUNTIME)
string(JOIN " " ZUM_PC_RUNTIME ${ZUM_PC_RUNTIME})
configure_file(cmake/zum.pc.in zum.pc @ONLY)
configure_file(cmake/zum-static.pc.in zum-static.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zum.pc ${PROJECT_BINARY_DIR}/zum-static.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Installs a console program to bin/. A program that links a shared libzum
# finds it in the lib/ beside it, wherever the tree was installed; a static
# one needs no run path at all.
#
# The run path is the same in the build tree, where such a program and the
# library are laid out as they are installed (bin/ and lib/ of the build
# directory). CMake's usual way, a build-tree path rewritten at install,
# pads that path with ':' to make room, and every empty entry of a run path
# makes the loader search the current directory: a program started in a
# folder of recordings would load a library planted there.
file(RELATIVE_PATH ZUM_BIN_TO_LIB
  /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
if(BUILD_SHARED_LIBS)
  set_target_properties(zum PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR})
endif()
function(zum_install_program target)
  get_target_property(links ${target} LINK_LIBRARIES)
  if(BUILD_SHARED_LIBS AND "zum" IN_LIST links)
    set_target_properties(${target} PROPERTIES
      INSTALL_RPATH "$ORIGIN/${ZUM_BIN_TO_LIB}"
      BUILD_WITH_INSTALL_RPATH ON
      RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_BINDIR})
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# The manual pages: one per program under man1 (any page added to docs/man is
# installed), the library's under man3.
file(GLOB ZUM_MAN1_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/*.1)
install(FILES ${ZUM_MAN1_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/libzum.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)

# A Windows build packs what is installed into zum-<version>-win64.zip
# (`cmake --build build-windows --target package`): the programs, libzum.dll
# with its import library, the static library, the headers, the CMake package
# and pkg-config files, the README and the licence, under one top folder.
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME zum)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME zum-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
  # Without their symbol tables the programs are a third of the size.
  set(CPACK_STRIP_FILES ON)
  include(CPack)
endif()

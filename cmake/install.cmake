# Install rules: the library, its public headers under include/xmlkit/, the
# xmlkit tool and its man page, a CMake package (find_package(xmlkit CONFIG))
# and a pkg-config file (xmlkit.pc). Both package files find the rest relative
# to where they are, so an installed tree may be moved or installed with
# `cmake --install BUILD --prefix DIR`.
include(CMakePackageConfigHelpers)

set(XMLKIT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/xmlkit)

install(TARGETS xmlkit EXPORT xmlkitTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(header ${XMLKIT_PUBLIC_HEADERS})
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/xmlkit/${dir})
endforeach()
install(FILES
  ${XMLKIT_GENERATED_INCLUDE}/xmlkit/version.h
  ${PROJECT_SOURCE_DIR}/include/xmlkit/xmlkit.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/xmlkit)

if(TARGET xmlkit_tool)
  set_target_properties(xmlkit_tool PROPERTIES EXPORT_NAME tool)
  if(BUILD_SHARED_LIBS AND NOT IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
    # The installed tool finds the library next to it, wherever the tree goes.
    file(RELATIVE_PATH lib_from_bin ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
         ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
    set_target_properties(xmlkit_tool PROPERTIES INSTALL_RPATH "$ORIGIN/${lib_from_bin}")
  endif()
  install(TARGETS xmlkit_tool EXPORT xmlkitTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/docs/xmlkit.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES
  ${PROJECT_SOURCE_DIR}/README.md
  ${PROJECT_SOURCE_DIR}/LICENSE
  ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  ${PROJECT_SOURCE_DIR}/docs/guide.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The CMake package. While the major version is 0 a minor release may change
# the interface, so a request for 0.1 accepts 0.1.x only.
install(EXPORT xmlkitTargets NAMESPACE xmlkit:: DESTINATION ${XMLKIT_CMAKE_DIR})
if(BUILD_SHARED_LIBS)
  set(BUILD_SHARED_LIBS_BOOL ON)
else()
  set(BUILD_SHARED_LIBS_BOOL OFF)
endif()
configure_package_config_file(cmake/xmlkitConfig.cmake.in
  ${PROJECT_BINARY_DIR}/xmlkitConfig.cmake
  INSTALL_DESTINATION ${XMLKIT_CMAKE_DIR}
  NO_SET_AND_CHECK_MACRO)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/xmlkitConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/xmlkitConfig.cmake
  ${PROJECT_BINARY_DIR}/xmlkitConfigVersion.cmake
  DESTINATION ${XMLKIT_CMAKE_DIR})

# The pkg-config file. The library needs nothing beyond the C++ standard
# library, so a static link needs no Libs.private.
set(XMLKIT_PC_CFLAGS "")
if(BUILD_SHARED_LIBS)
  set(XMLKIT_PC_CFLAGS " -DXMLKIT_SHARED")
endif()
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR} OR IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  set(XMLKIT_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(XMLKIT_PC_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR})
  set(XMLKIT_PC_INCLUDEDIR ${CMAKE_INSTALL_FULL_INCLUDEDIR})
else()
  file(RELATIVE_PATH prefix_from_pcdir
       ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" prefix_from_pcdir "${prefix_from_pcdir}")
  set(XMLKIT_PC_PREFIX "\${pcfiledir}/${prefix_from_pcdir}")
  set(XMLKIT_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(XMLKIT_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(cmake/xmlkit.pc.in ${PROJECT_BINARY_DIR}/xmlkit.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/xmlkit.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# SPDX-License-Identifier: MIT
# cmake --install: libraries, their headers, the programs, a CMake package
# (find_package(plltune) gives plltune::busser, plltune::pll5055, ...) and
# pkg-config files (plltune-busser, plltune-pll5055, ...). Two components,
# the two Debian packages: runtime (plltune: the programs, their man pages,
# the udev rules, the shell completion) and dev (libplltune-dev: the
# libraries, headers, CMake and pkg-config files, the example).
include(CMakePackageConfigHelpers)

set(plltune_libraries busser buslpt pll5055 pll5511 pll3302 pll5523 pll6057 portio)
# iicbench goes along: portio links the bench (and with it the transcript
# and the shared helpers).
install(TARGETS ${plltune_libraries} iicbench EXPORT plltuneTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
set(plltune_programs tune5055 tune3302 tune5055-lpt tune3302-lpt)
if(TARGET plltune)
  list(APPEND plltune_programs plltune)
  install(FILES ${PROJECT_BINARY_DIR}/plltune.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME plltune COMPONENT runtime)
endif()
install(TARGETS ${plltune_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

# Man pages compressed as Debian ships them: gzip -n, no name or time inside.
set(man_pages)
foreach(program ${plltune_programs})
  set(page ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
  add_custom_command(OUTPUT ${page} COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/man/${program}.1 > ${page}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${program}.1 VERBATIM)
  list(APPEND man_pages ${page})
endforeach()
set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(OUTPUT ${changelog} COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
# The README (the adapters' circuits, the troubleshooting table), compressed
# as the policy has documentation over 4 kB.
set(readme ${PROJECT_BINARY_DIR}/packaging/README.md.gz)
add_custom_command(OUTPUT ${readme} COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/README.md > ${readme}
  DEPENDS ${PROJECT_SOURCE_DIR}/README.md VERBATIM)
add_custom_target(compressed_docs ALL DEPENDS ${man_pages} ${changelog} ${readme})
install(FILES ${readme} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/plltune COMPONENT runtime)
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
install(FILES packaging/70-plltune-usb.rules DESTINATION lib/udev/rules.d COMPONENT runtime)
foreach(package plltune libplltune-dev)
  if(package STREQUAL "plltune")
    set(component runtime)
  else()
    set(component dev)
  endif()
  install(FILES packaging/copyright ${changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          COMPONENT ${component})
  install(FILES packaging/${package}.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME ${package} COMPONENT ${component})
endforeach()
install(FILES examples/tune.c examples/CMakeLists.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libplltune-dev/examples
        COMPONENT dev)

# libplltune.so.1 in libplltune1, its link, header and pkg-config file in
# libplltune-dev.
install(TARGETS plltune_shared EXPORT plltuneTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib
        NAMELINK_COMPONENT dev)
install(FILES lib/plltune.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(FILES packaging/copyright ${changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libplltune1 COMPONENT lib)
install(FILES packaging/libplltune1.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME libplltune1 COMPONENT lib)
install(FILES examples/plltune_c.c DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libplltune-dev/examples COMPONENT dev)

install(FILES bus/iic.h DESTINATION ${PLLTUNE_INCLUDE_DIR}/bus COMPONENT dev)
install(FILES port/port_io.h DESTINATION ${PLLTUNE_INCLUDE_DIR}/port COMPONENT dev)
install(FILES pll/pll_regs.h pll/tsa5055.h pll/tsa5511.h pll/sda3302.h pll/tsa5523.h pll/tsa6057.h
        DESTINATION ${PLLTUNE_INCLUDE_DIR}/pll COMPONENT dev)

set(plltune_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/plltune)
install(EXPORT plltuneTargets NAMESPACE plltune:: DESTINATION ${plltune_cmake_dir} COMPONENT dev)
configure_package_config_file(cmake/plltuneConfig.cmake.in ${PROJECT_BINARY_DIR}/plltuneConfig.cmake
                              INSTALL_DESTINATION ${plltune_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/plltuneConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/plltuneConfig.cmake ${PROJECT_BINARY_DIR}/plltuneConfigVersion.cmake
        DESTINATION ${plltune_cmake_dir} COMPONENT dev)

# Relocatable: the prefix is found from where the .pc file lies.
file(RELATIVE_PATH PC_PREFIX_FROM_PCFILEDIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(cmake/libplltune.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/plltune.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/plltune.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
foreach(lib ${plltune_libraries})
  set(PC_NAME ${lib})
  set(PC_REQUIRES "")
  if(lib STREQUAL "busser" OR lib STREQUAL "buslpt")
    # The default port layer, as in the CMake package.
    set(PC_REQUIRES "plltune-portio")
  endif()
  if(lib STREQUAL "portio")
    # The port layer holds the bench, which is C++.
    set(PC_LIBS "-lportio -liicbench -lstdc++")
    # FTDI cables and CH341As; a static library's needs are its users'
    if(PLLTUNE_WITH_FTDI)
      list(APPEND PC_REQUIRES "libftdi1")
    endif()
    if(PLLTUNE_WITH_USB)
      list(APPEND PC_REQUIRES "libusb-1.0")
    endif()
    list(JOIN PC_REQUIRES ", " PC_REQUIRES)
  else()
    set(PC_LIBS "-l${lib}")
  endif()
  configure_file(cmake/plltune.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/plltune-${lib}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/plltune-${lib}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT dev)
endforeach()

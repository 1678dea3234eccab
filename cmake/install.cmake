# cmake --install: libraries, their headers, the programs, a CMake package
# (find_package(plltune) gives plltune::busser, plltune::pll5055, ...) and
# pkg-config files (plltune-busser, plltune-pll5055, ...).
include(CMakePackageConfigHelpers)

set(plltune_libraries busser buslpt pll5055 pll5511 pll3302 pll5523 pll6057 portio)
install(TARGETS ${plltune_libraries} iicbench EXPORT plltuneTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS tune5055 tune3302 tune5055-lpt tune3302-lpt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET plltune)
  install(TARGETS plltune RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES man/plltune.1 man/tune5055.1 man/tune3302.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES bus/iic.h DESTINATION ${PLLTUNE_INCLUDE_DIR}/bus)
install(FILES port/port_io.h DESTINATION ${PLLTUNE_INCLUDE_DIR}/port)
install(FILES pll/pll_regs.h pll/tsa5055.h pll/tsa5511.h pll/sda3302.h pll/tsa5523.h pll/tsa6057.h
        DESTINATION ${PLLTUNE_INCLUDE_DIR}/pll)

set(plltune_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/plltune)
install(EXPORT plltuneTargets NAMESPACE plltune:: DESTINATION ${plltune_cmake_dir})
configure_package_config_file(cmake/plltuneConfig.cmake.in ${PROJECT_BINARY_DIR}/plltuneConfig.cmake
                              INSTALL_DESTINATION ${plltune_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/plltuneConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/plltuneConfig.cmake ${PROJECT_BINARY_DIR}/plltuneConfigVersion.cmake
        DESTINATION ${plltune_cmake_dir})

# Relocatable: the prefix is found from where the .pc file lies.
file(RELATIVE_PATH PC_PREFIX_FROM_PCFILEDIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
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
  else()
    set(PC_LIBS "-l${lib}")
  endif()
  configure_file(cmake/plltune.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/plltune-${lib}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/plltune-${lib}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# SPDX-License-Identifier: GPL-2.0-or-later
# Installing: the layout of a Debian system, which the Debian package
# (debian/) takes over as it stands. qulflash and qulflash-basic work the
# PC's I/O ports and need root, so they go to sbin/ with pages in section 8;
# qulflash-sim needs no rights and goes to bin/ with a page in section 1.
# The README goes to share/doc/qulflash/.
include(GNUInstallDirs)

install(TARGETS qulflash qulflash-basic RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(TARGETS qulflash-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Man pages go out compressed, as the system's own do. qulflash-basic.8 is a
# one-line .so link to qulflash.8, which covers both editions.
set(QULFLASH_MAN_PAGES qulflash.8 qulflash-basic.8 qulflash-sim.1)
find_program(QULFLASH_GZIP gzip)
set(man_outputs)
foreach(page ${QULFLASH_MAN_PAGES})
  set(src ${CMAKE_SOURCE_DIR}/man/${page})
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  if(QULFLASH_GZIP)
    set(out ${CMAKE_BINARY_DIR}/man/${page}.gz)
    # -n keeps name and time out of the file, so a rebuild gives the same bytes.
    add_custom_command(OUTPUT ${out}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                       COMMAND sh -c "\"$0\" -9 -n -c \"$1\" > \"$2\"" ${QULFLASH_GZIP} ${src} ${out}
                       DEPENDS ${src} VERBATIM)
  else()
    set(out ${src})
  endif()
  list(APPEND man_outputs ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(man-pages ALL DEPENDS ${man_outputs})

install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package is built by Debian's own tools from debian/
# (dpkg-buildpackage), which install through these same rules.

if(QULFLASH_TESTS)
  # The pages as written: groff with every warning on, each page's text
  # against what the programs print, and man's own rendering.
  add_test(NAME ship.man_pages
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/ship/check_man.sh ${CMAKE_SOURCE_DIR}
                   $<TARGET_FILE:qulflash> $<TARGET_FILE:qulflash-basic> $<TARGET_FILE:qulflash-sim>
                   ${CMAKE_BINARY_DIR}/test-tmp/ship-man)
  set_tests_properties(ship.man_pages PROPERTIES SKIP_RETURN_CODE 77 LABELS man)

  # The package a technician installs: built from a copy of the sources with
  # dpkg-buildpackage, checked by lintian, and its contents as installed.
  # The sanitizer run time would make it meaningless.
  if(NOT QULFLASH_SANITIZE)
    add_test(NAME ship.deb_package
             COMMAND sh ${CMAKE_SOURCE_DIR}/tests/ship/check_deb.sh ${CMAKE_SOURCE_DIR} ${CMAKE_COMMAND}
                     ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/test-tmp/ship-deb ${PROJECT_VERSION})
    set_tests_properties(ship.deb_package PROPERTIES SKIP_RETURN_CODE 77 LABELS package TIMEOUT 1800)
    # A developer build that compiles through ccache has the package's
    # build use it too (CMake takes the launcher from the environment).
    if(QULFLASH_CCACHE_PROGRAM AND CMAKE_CXX_COMPILER_LAUNCHER)
      set_property(TEST ship.deb_package APPEND PROPERTY ENVIRONMENT
                   "CMAKE_C_COMPILER_LAUNCHER=${QULFLASH_CCACHE_PROGRAM}"
                   "CMAKE_CXX_COMPILER_LAUNCHER=${QULFLASH_CCACHE_PROGRAM}")
    endif()
  endif()
endif()

# Installing and packaging: the three programs in bin/, their man pages in
# share/man/man1/ and the README in share/doc/qulflash/, and a Debian package
# of the same files (cpack -G DEB).
include(GNUInstallDirs)

install(TARGETS qulflash qulflash-basic qulflash-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Man pages go out compressed, as the system's own do. qulflash-basic.1 is a
# one-line .so link to qulflash.1, which covers both editions.
set(QULFLASH_MAN_PAGES qulflash.1 qulflash-basic.1 qulflash-sim.1)
find_program(QULFLASH_GZIP gzip)
set(man_outputs)
foreach(page ${QULFLASH_MAN_PAGES})
  set(src ${CMAKE_SOURCE_DIR}/man/${page})
  if(QULFLASH_GZIP)
    set(out ${CMAKE_BINARY_DIR}/man/${page}.gz)
    # -n keeps name and time out of the file, so a rebuild gives the same bytes.
    add_custom_command(OUTPUT ${out}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                       COMMAND sh -c "\"$0\" -9 -n -c \"$1\" > \"$2\"" ${QULFLASH_GZIP} ${src} ${out}
                       DEPENDS ${src} VERBATIM)
    list(APPEND man_outputs ${out})
  else()
    list(APPEND man_outputs ${src})
  endif()
endforeach()
add_custom_target(man-pages ALL DEPENDS ${man_outputs})
install(FILES ${man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# ---- the Debian package
set(QULFLASH_MAINTAINER "QULFLASH maintainers <qulflash-maintainers@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qulflash)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QULFLASH_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QULFLASH_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reflash the firmware of ATAPI optical drives through the IDE registers")
# The summary becomes the first line of the package's Description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "qulflash reads, erases and reprograms the firmware flash chip of an ATAPI
CD/DVD drive on a parallel IDE channel, working the channel's task-file
registers directly. It identifies the chip against a catalogue of 86 parallel,
page-write and serial flashes, writes Intel HEX and BIN images bank by bank,
keeps the drive's OPC calibration area across a rewrite, and also writes the
ICE28LF010. qulflash-basic is the edition without the OPC file.
qulflash-sim runs either edition on a virtual PC with a modelled drive and
chip, so that every job can be rehearsed before it is run on hardware.")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The run-time libraries come from the binaries themselves when the
# packaging tools can work them out; otherwise the C and C++ run time that
# every GCC-built program of this kind links.
find_program(QULFLASH_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QULFLASH_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()
include(CPack)

if(QULFLASH_TESTS)
  # The pages as written: groff with every warning on, each page's text
  # against what the programs print, and man's own rendering.
  add_test(NAME ship.man_pages
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/ship/check_man.sh ${CMAKE_SOURCE_DIR}
                   $<TARGET_FILE:qulflash> $<TARGET_FILE:qulflash-basic> $<TARGET_FILE:qulflash-sim>
                   ${CMAKE_BINARY_DIR}/test-tmp/ship-man)
  set_tests_properties(ship.man_pages PROPERTIES SKIP_RETURN_CODE 77)

  # The package is meaningless when the binaries need the sanitizer run time.
  if(NOT QULFLASH_SANITIZE)
    add_test(NAME ship.deb_package
             COMMAND sh ${CMAKE_SOURCE_DIR}/tests/ship/check_deb.sh ${CMAKE_COMMAND} ${CMAKE_CPACK_COMMAND} ${CMAKE_BINARY_DIR}
                     ${CMAKE_BINARY_DIR}/test-tmp/ship-deb ${PROJECT_VERSION})
    set_tests_properties(ship.deb_package PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endif()

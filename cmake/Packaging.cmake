# Installation and the Debian package.
#
#   cmake --install build [--prefix /usr]      (DESTDIR is honoured)
#   cd build && cpack -G DEB                   -> clockhop_<version>-1_<arch>.deb
#
# The program itself is installed next to its target in the top-level file;
# this adds what makes it a system utility: the manual page, the bash
# completion, and the README and licence.

install(FILES ${PROJECT_SOURCE_DIR}/doc/clockhop.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completion/clockhop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME clockhop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "clockhop developers")
set(CPACK_PACKAGE_CONTACT "clockhop developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "trace a chain of NTP servers back to the primary source")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/;/build[^/]*/;/out/")

set(CPACK_DEBIAN_PACKAGE_NAME clockhop)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "clockhop developers")
# dpkg-shlibdeps reads the binary's shared libraries and writes Depends.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# The long description; cpack puts the summary line before it, one space
# before each line and " ." for the empty line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "clockhop asks an NTP server (the local machine by default) for the time,
prints its stratum, its clock offset from the local clock and its
synchronisation distance, and while the server names an upstream IPv4
server as its reference, follows it hop by hop towards the primary source.
An administrator sees which hop is wrong, slow or silent; scripts can parse
the one line printed per server.

It only reads the system clock and never sets it.")
# Debian wants the manual page compressed and the licence in a file called
# copyright; the plain install keeps both as they are in the source tree.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianTidy.cmake)

include(CPack)

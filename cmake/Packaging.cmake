# Installation and the Debian package.
#
#   cmake --install build [--prefix /usr]      (DESTDIR is honoured)
#   cd build && cpack -G DEB                   -> clockhop_<version>-1_<arch>.deb
#
# The program itself is installed next to its target in the top-level file;
# this adds what makes it a system utility: the manual page, the bash
# completion, and the user's README (doc/user-readme.md, not the developer
# README of the source tree) and licence.
#
# The package is reproducible: the same source gives the same bytes, in any
# folder, on any day, under any umask (doc/packaging.md says how it is
# checked).

# The modes of what is installed are set here, not left to the umask of the
# build or to the modes of the source files (a checkout made under umask
# 0002 has group-writable files and folders): folders and programs 0755,
# every other file 0644, as Debian's policy wants. install(TARGETS) gives
# programs 0755 and install(FILES) 0644 whatever the source's mode; the
# folders an install makes would take the umask but for this line, which
# cpack's install into its staging tree takes up too
# (CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS). cmake/DebianTidy.cmake sets
# the same modes on everything it writes into the package.
set(clockhop_program_permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                 WORLD_READ WORLD_EXECUTE)
set(clockhop_data_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${clockhop_program_permissions})

install(FILES ${PROJECT_SOURCE_DIR}/doc/clockhop.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completion/clockhop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/doc/user-readme.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME README.md)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The folders of the source and of the build are left out of what the
# compiler writes (debug information, which also makes the build id), as
# dpkg-buildflags does, so that a clone elsewhere builds the same program.
# A debugger started at the top of the source tree still finds the sources.
foreach(installed IN ITEMS clockhop_core clockhop)
  target_compile_options(${installed} PRIVATE -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                                              -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
endforeach()

# The Debian changelog's latest entry names the package's revision and its
# maintainer, as dpkg takes them from debian/changelog.
set(debian_changelog ${PROJECT_SOURCE_DIR}/packaging/changelog.Debian)
file(STRINGS ${debian_changelog} changelog_lines)
list(GET changelog_lines 0 changelog_head)
if(NOT changelog_head MATCHES "^clockhop \\(([^-)]+)-([0-9]+)\\) ")
  message(FATAL_ERROR "${debian_changelog} does not start with an entry 'clockhop (VERSION-REVISION) ...'")
endif()
set(changelog_version ${CMAKE_MATCH_1})
set(debian_revision ${CMAKE_MATCH_2})
if(NOT changelog_version STREQUAL PROJECT_VERSION)
  message(WARNING "the latest entry of ${debian_changelog} is for ${changelog_version}, "
                  "not ${PROJECT_VERSION}: add an entry before making a package")
endif()
list(FILTER changelog_lines INCLUDE REGEX "^ -- ")
list(GET changelog_lines 0 changelog_trailer)
if(NOT changelog_trailer MATCHES "^ -- ([^<]+ <[^>]+>)  ")
  message(FATAL_ERROR "${debian_changelog}: no ' -- Name <address>  date' line")
endif()
set(debian_maintainer ${CMAKE_MATCH_1})

# Every time in the package (the archive members' times and those of the
# files in them) is SOURCE_DATE_EPOCH when cpack runs. Where the packager
# sets none, it is the time of the changelog's latest entry, as
# dpkg-buildpackage takes it, or, where that cannot be read, the time of the
# last commit. Either is the same in every clone of the same source.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${debian_changelog})
if(NOT changelog_trailer MATCHES ">  (.+)$")
  message(FATAL_ERROR "${debian_changelog}: no date after the maintainer")
endif()
execute_process(COMMAND date -u -d "${CMAKE_MATCH_1}" +%s OUTPUT_VARIABLE package_epoch
                RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT status EQUAL 0 OR NOT package_epoch MATCHES "^[0-9]+$")
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE package_epoch RESULT_VARIABLE status
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT status EQUAL 0 OR NOT package_epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "cannot read the date of ${debian_changelog}'s latest entry, "
                      "and there is no last commit: set SOURCE_DATE_EPOCH")
endif()
set(CPACK_CLOCKHOP_SOURCE_DATE_EPOCH ${package_epoch})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/source-date.cmake)

set(CPACK_PACKAGE_NAME clockhop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "clockhop developers")
set(CPACK_PACKAGE_CONTACT "${debian_maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "trace a chain of NTP servers back to the primary source")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/doc/user-readme.md)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/;/build[^/]*/;/out/")

set(CPACK_DEBIAN_PACKAGE_NAME clockhop)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${debian_revision})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${debian_maintainer}")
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
An administrator sees which hop is wrong, slow or silent; scripts read
its JSON lines (-j), and monitoring systems run it as a check with the
plugin exit codes (-w, -c).

It only reads the system clock and never sets it.")
# Debian wants the manual page and the changelog compressed, the licence
# only in a file called copyright, and no .comment or .note section in the
# binary; the plain install keeps the files as they are in the source tree.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianTidy.cmake)
# The modes in the ar archive's member headers (cmake/DebianMemberModes.cmake).
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianMemberModes.cmake)
set(CPACK_CLOCKHOP_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_CLOCKHOP_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_CLOCKHOP_PROGRAM_PERMISSIONS ${clockhop_program_permissions})
set(CPACK_CLOCKHOP_DATA_PERMISSIONS ${clockhop_data_permissions})

include(CPack)

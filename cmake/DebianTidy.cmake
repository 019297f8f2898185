# Runs inside cpack, after the install into the staging tree and before the
# archive is made, and turns the plain install into what Debian's policy
# wants: the manual page gzipped (man reads it as it is), the changelog as
# changelog.Debian.gz, the licence only in a machine-readable copyright file,
# lintian's overrides (packaging/lintian-overrides says why), and the program
# without the .comment and .note sections that dh_strip would remove (cpack's
# own strip keeps them); last, it sets every file's and folder's mode, as
# dh_fixperms would.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(source ${CPACK_CLOCKHOP_SOURCE_DIR})

# -n leaves the name and time out of the gzip header, so builds are repeatable.
function(gzip_in_place file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()

file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man1/*.1")
foreach(page IN LISTS pages)
  gzip_in_place("${page}")
endforeach()

file(GLOB_RECURSE licences "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/clockhop/LICENSE")
foreach(licence IN LISTS licences)
  get_filename_component(dir "${licence}" DIRECTORY)
  # copyright: the head from packaging/, then LICENSE's notice and text.
  # LICENSE is a title, the notice and the licence; the text becomes the
  # License field's continuation lines (a space before each, " ." for an
  # empty one).
  file(READ "${source}/packaging/copyright.in" copyright)
  file(READ "${licence}" text)
  if(NOT text MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n")
    message(FATAL_ERROR "${licence} does not start with 'MIT License' and a copyright notice")
  endif()
  string(APPEND copyright "Copyright: ${CMAKE_MATCH_1}\nLicense: Expat\n")
  string(REGEX REPLACE "^[^\n]*\n\n[^\n]*\n\n" "" text "${text}")
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  string(APPEND copyright " ${text}\n")
  file(WRITE "${dir}/copyright" "${copyright}")
  file(REMOVE "${licence}")

  configure_file("${source}/packaging/changelog.Debian" "${dir}/changelog.Debian" COPYONLY)
  gzip_in_place("${dir}/changelog.Debian")
  # share/doc/clockhop -> share/lintian/overrides/clockhop
  get_filename_component(share "${dir}/../.." ABSOLUTE)
  configure_file("${source}/packaging/lintian-overrides" "${share}/lintian/overrides/clockhop" COPYONLY)
endforeach()

file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/clockhop")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_CLOCKHOP_OBJCOPY}" --remove-section=.comment --remove-section=.note
                          "${program}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "objcopy of ${program} failed")
  endif()
endforeach()

# Last, every mode in the package is set, so that the package is the same
# whatever the umask of the build and of the checkout: what is written above
# takes the umask (file(WRITE), the folder of the overrides) or the source
# file's mode (configure_file), and gzip and objcopy keep the mode they find.
# Folders and the program 0755, every other file 0644.
if(NOT programs)
  message(FATAL_ERROR "no bin/clockhop in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
file(CHMOD_RECURSE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" FILE_PERMISSIONS ${CPACK_CLOCKHOP_DATA_PERMISSIONS}
     DIRECTORY_PERMISSIONS ${CPACK_CLOCKHOP_PROGRAM_PERMISSIONS})
file(CHMOD ${programs} PERMISSIONS ${CPACK_CLOCKHOP_PROGRAM_PERMISSIONS})

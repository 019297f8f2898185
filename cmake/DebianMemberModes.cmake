# Runs inside cpack, after the package is made and before it is copied to
# the build folder. A .deb is an ar archive of three members (debian-binary,
# control.tar.gz, data.tar.gz), and cpack gives each the mode of the file it
# wrote for it, which is 0666 less the umask: under umask 0002 the headers
# say 0664 where under 022 they say 0644, and the package's bytes differ
# though its contents do not. Each member's mode is set here to 0644, as
# dpkg-deb writes it, whatever the umask.
#
# An ar member's header is 60 bytes of text: name (16), time (12), owner
# (6), group (6), mode (8, octal), size (10, decimal) and "`\n"; the member
# follows, padded to an even length. The mode is written in place with dd,
# as CMake has no way to write bytes into a file.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(mode_field "${CPACK_TOPLEVEL_DIRECTORY}/ar-member-mode")
file(WRITE "${mode_field}" "100644  ")
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  file(READ "${deb}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${deb} is not an ar archive")
  endif()
  file(SIZE "${deb}" end)
  set(offset 8)
  while(offset LESS end)
    file(READ "${deb}" header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 48 10 size)
    string(STRIP "${size}" size)
    string(LENGTH "${header}" header_length)
    if(NOT header_length EQUAL 60 OR NOT header MATCHES "`\n$" OR NOT size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${deb}: no ar member header at byte ${offset}")
    endif()
    math(EXPR mode_offset "${offset} + 40")
    execute_process(COMMAND dd "of=${deb}" bs=1 seek=${mode_offset} count=8 conv=notrunc status=none
                    INPUT_FILE "${mode_field}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "cannot write the mode of the member at byte ${offset} of ${deb}")
    endif()
    math(EXPR offset "${offset} + 60 + ${size} + ${size} % 2")
  endwhile()
endforeach()
file(REMOVE "${mode_field}")

# Runs inside cpack, after the install into the staging tree and before the
# archive is made: gzip the manual page (man reads it as it is) and give the
# licence, beside LICENSE, the name Debian looks for.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man1/*.1")
foreach(page IN LISTS pages)
  # -n leaves the name and time out of the header, so builds are repeatable.
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${page} failed")
  endif()
endforeach()
file(GLOB_RECURSE licences "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/clockhop/LICENSE")
foreach(licence IN LISTS licences)
  get_filename_component(dir "${licence}" DIRECTORY)
  file(COPY_FILE "${licence}" "${dir}/copyright")
endforeach()

# Runs inside cpack, once for each generator, before the package is made.
# The package's times are SOURCE_DATE_EPOCH: the packager's where it is set,
# else the one that cmake/Packaging.cmake read from the changelog.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} OR "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_CLOCKHOP_SOURCE_DATE_EPOCH})
endif()

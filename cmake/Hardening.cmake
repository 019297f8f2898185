# The hardening that Debian's own builds get from dpkg-buildflags
# (hardening=+all on amd64): fortified C library calls, the strong stack
# protector, stack clash protection (every large stack allocation probed a
# page at a time, so it cannot jump over the guard page), control-flow
# protection (the CPU's indirect-branch tracking and shadow stack, x86 only),
# a read-only relocation table resolved at start (relro and bind-now) and a
# position-independent executable. On by default, for every target built
# here; BENCHMARKS.md ("Hardening") shows what it costs a trace.
#
# A packager who passes dpkg-buildflags' own CPPFLAGS keeps their
# _FORTIFY_SOURCE level: the define is only added when the flags lack one.
option(CLOCKHOP_HARDENING "Fortify, stack protector, stack clash and control-flow protection, relro, bind-now and PIE, as dpkg-buildflags gives them" ON)

if(CLOCKHOP_HARDENING)
  if(CLOCKHOP_STATIC)
    # -static-pie is the position-independent link itself; CMake's -pie or
    # -no-pie beside it would make the program dynamic again.
    add_compile_options(-fPIE)
  else()
    include(CheckPIESupported)
    check_pie_supported(LANGUAGES CXX)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  endif()

  add_compile_options(-fstack-protector-strong)
  # Both where the compiler offers them for this target: -fcf-protection is
  # for x86 alone, as dpkg-buildflags gives it.
  include(CheckCXXCompilerFlag)
  foreach(flag IN ITEMS -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "CLOCKHOP_HAS${flag}" known)
    check_cxx_compiler_flag(${flag} ${known})
    if(${known})
      add_compile_options(${flag})
    endif()
  endforeach()
  # The fortified functions need the optimiser (a Debug build at -O0 would
  # only get glibc's warning), and they would bypass AddressSanitizer's own
  # checks of the same calls.
  if(NOT CLOCKHOP_SANITIZE AND NOT "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "_FORTIFY_SOURCE")
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE> $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  endif()
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()

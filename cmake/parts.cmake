# The parts of the build beyond the program (the tests, the benchmarks, the footprint and demo
# driver, the soak driver) need packages the program does not. A plain configure leaves out a
# part whose packages are missing, with one line naming them, so that a packager or a user who
# only wants the program gets it with the program's packages alone. The test command sets
# WISPEL_REQUIRE_ALL, so that there a missing package fails the configure instead of dropping
# tests without a word.
#
# A part checks each thing it needs with wispel_need_package or wispel_need_module, then asks
# wispel_part_ok whether all were found.

# wispel_need_package(NAME DEBIAN_PACKAGE): find_package(NAME); if not found, the Debian package
# that provides it is noted as missing for the part being checked.
macro(wispel_need_package name debian)
  find_package(${name} QUIET)
  if(NOT ${name}_FOUND)
    list(APPEND WISPEL_MISSING ${debian})
  endif()
endmacro()

# wispel_need_module(PREFIX MODULE DEBIAN_PACKAGE): pkg-config's MODULE as the imported target
# PkgConfig::PREFIX; if not found, its Debian package is noted as missing.
macro(wispel_need_module prefix module debian)
  pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${module})
  if(NOT ${prefix}_FOUND)
    list(APPEND WISPEL_MISSING ${debian})
  endif()
endmacro()

# wispel_part_ok(PART OUT): sets OUT to whether nothing was noted missing since the last call.
# If something was, PART (e.g. "the tests") is left out with one line, or, under
# WISPEL_REQUIRE_ALL, the configure goes on to report every other missing package and then
# fails.
function(wispel_part_ok part out)
  if(NOT WISPEL_MISSING)
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  list(REMOVE_DUPLICATES WISPEL_MISSING)
  list(JOIN WISPEL_MISSING " " packages)
  if(WISPEL_REQUIRE_ALL)
    message(SEND_ERROR "wispel: missing packages for ${part}: ${packages}")
  else()
    message(STATUS "wispel: leaving out ${part} (missing packages: ${packages})")
  endif()
  set(WISPEL_MISSING "" PARENT_SCOPE)
  set(${out} FALSE PARENT_SCOPE)
endfunction()

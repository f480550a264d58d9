# Run by `cmake --install`: writes the autostart file and the user unit naming the program by
# its full path under this install's prefix, which `--prefix` may set after configuring.
# WISPEL_SOURCE_DIR, WISPEL_BINARY_DIR and WISPEL_BINDIR come from CMakeLists.txt.
if(IS_ABSOLUTE "${WISPEL_BINDIR}")
  set(WISPEL_PROGRAM "${WISPEL_BINDIR}/wispel")
else()
  set(WISPEL_PROGRAM "${CMAKE_INSTALL_PREFIX}/${WISPEL_BINDIR}/wispel")
endif()
foreach(name wispel.desktop wispel.service)
  configure_file("${WISPEL_SOURCE_DIR}/examples/${name}.in"
                 "${WISPEL_BINARY_DIR}/examples/${name}" @ONLY)
endforeach()

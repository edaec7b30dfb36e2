# Run by `cmake --install` (see suite_install_configured): fills a template with
# the paths of the prefix being installed to and installs the result.
function(suite_absolute var dir)
  if(IS_ABSOLUTE "${dir}")
    set(${var} "${dir}" PARENT_SCOPE)
  else()
    set(${var} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

set(SUITE_PREFIX "${CMAKE_INSTALL_PREFIX}")
suite_absolute(SUITE_BINDIR "${CMAKE_INSTALL_BINDIR}")
suite_absolute(SUITE_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
suite_absolute(SUITE_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
suite_absolute(SUITE_SYSCONFDIR "${SUITE_INSTALL_SYSCONFDIR}")
suite_absolute(destination "${SUITE_CONFIGURE_DESTINATION}")

# One work folder per target root, so installs into different prefixes never share a file.
string(MD5 root "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(filled "${SUITE_CONFIGURE_WORKDIR}/${root}/${SUITE_CONFIGURE_NAME}")
configure_file("${SUITE_CONFIGURE_TEMPLATE}" "${filled}" @ONLY)
file(INSTALL "${filled}" DESTINATION "${destination}")

# The Debian packages, built with `cpack -G DEB` in a tree configured for /usr
# (see README): scanning-suite with the programs, the libraries, the desktop
# files, the manual, the manual pages, the systemd unit and the example
# configuration; scanning-suite-dev with the headers, the unversioned library
# links and volmer's pkg-config file. Library dependencies come from
# dpkg-shlibdeps; what is loaded at run time rather than linked is named here.
set(SUITE_PACKAGE_MAINTAINER "Scanning suite maintainers <maintainers@scanning-suite.invalid>" CACHE STRING
    "Maintainer named in the Debian packages")

set(SUITE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc)
foreach(package scanning-suite scanning-suite-dev)
  if(package STREQUAL "scanning-suite")
    set(component runtime)
  else()
    set(component dev)
  endif()
  set(changelog ${CMAKE_BINARY_DIR}/package-doc/${package}/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/package-doc/${package}
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/doc/debian/changelog > ${changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/debian/changelog)
  list(APPEND suite_package_docs ${changelog})
  install(FILES ${PROJECT_SOURCE_DIR}/doc/debian/copyright ${changelog}
          DESTINATION ${SUITE_DOC_DIR}/${package} COMPONENT ${component})
endforeach()
add_custom_target(suite_package_docs ALL DEPENDS ${suite_package_docs})
set_property(GLOBAL APPEND PROPERTY SUITE_INSTALLED_TARGETS suite_package_docs)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME scanning-suite)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "TORV Selvane")
set(CPACK_PACKAGE_CONTACT "${SUITE_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The package's own libraries are found through their run paths, also by
# dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CMAKE_BINARY_DIR}/lib ${CMAKE_BINARY_DIR}/lib/kivrel)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME scanning-suite)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION graphics)
# The first line is the synopsis.
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "scan, view, rotate, print and save black-and-white pages
kivrel, the Corvane Twain Reader, scans bilevel pages through its TWAIN
Source Manager, from a built-in virtual scanner or any SANE scanner, shows
each page in its own window at thirteen zoom steps or fitted, rotates,
prints, saves and opens BMP and TIFF files (uncompressed or CCITT G3) and
hands an image to programs of your choice. Its user interface is German.
kivrel-convert does the same conversions from the command line.

The package also holds volmer, a C library for BMP band I/O with file-name
dialogs, and torv1284d, an IEEE 1284 parallel-port device service with its
client library and the command-line client torv1284ctl.")
# Loaded at run time, not linked: Qt's platform plugins (the X11 one among them).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "qt6-qpa-plugins")
# Qt's own dialogs in German, the help command's xdg-open, network scanners.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "qt6-translations-l10n, xdg-utils, sane-airscan, libsane1")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The example configuration is the administrator's once installed; the public
# libraries need the loader's cache refreshed.
cmake_path(ABSOLUTE_PATH SUITE_INSTALL_SYSCONFDIR BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX} OUTPUT_VARIABLE suite_etc)
file(WRITE ${CMAKE_BINARY_DIR}/package-control/conffiles "${suite_etc}/torv1284/torv1284d.conf\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${CMAKE_BINARY_DIR}/package-control/conffiles ${PROJECT_SOURCE_DIR}/doc/debian/triggers)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME scanning-suite-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "development files of volmer and the torv1284 client library
The headers volmer.h and torv1284/torv1284_client.h, the links to link
against libvolmer and libtorv1284client, and volmer's pkg-config file.")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "scanning-suite (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
include(CPack)

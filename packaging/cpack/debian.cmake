# The Debian package, made by CPack's DEB generator and laid out as Debian's
# own packages are: see packaging/cpack/before-package.cmake for what it adds.

set(ELABORAZIONI_DEB_MAINTAINER
    "The elaborazioni authors <elaborazioni@example.org>"
    CACHE STRING "Maintainer field of the Debian package: Name <e-mail>")

# Debian's name for the architecture the program is built for: from its
# target's preset; in a build without one CPack asks dpkg. 32-bit ARM is built for ARMv5TE with the soft-float calling convention;
# being static, it runs on every hard-float system too, which is what
# Raspberry Pi OS and Debian's armhf are.
if(ELABORAZIONI_DEBIAN_ARCHITECTURE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ELABORAZIONI_DEBIAN_ARCHITECTURE})
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ELABORAZIONI_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# A static program depends on nothing; any other asks dpkg-shlibdeps.
if(NOT ELABORAZIONI_SELF_CONTAINED)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

# The changelog's newest entry names the version being packaged.
set(debian_dir "${PROJECT_SOURCE_DIR}/packaging/debian")
file(STRINGS "${debian_dir}/changelog" changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: the newest entry is not for version "
                      "${PROJECT_VERSION}: ${changelog_top}")
endif()

# debian/copyright in Debian's machine-readable format, with the licence
# text taken from LICENSE, where Debian calls the MIT licence "Expat".
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" licence)
string(REGEX REPLACE "^Copyright \\(c\\) " "" copyright_holder "${ELABORAZIONI_COPYRIGHT}")
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]+\n\n" "" licence_text "${licence}")
string(REGEX REPLACE "\n+$" "" licence_text "${licence_text}")
string(REGEX REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
string(REGEX REPLACE "\n" "\n " licence_text " ${licence_text}")
file(
  WRITE "${PROJECT_BINARY_DIR}/debian/copyright"
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: ${PROJECT_NAME}\n\n"
  "Files: *\nCopyright: ${copyright_holder}\nLicense: Expat\n${licence_text}\n")

# Read by packaging/cpack/before-package.cmake. Each static kind has the one
# override that applies to it.
if(ELABORAZIONI_LINK_PIE)
  set(CPACK_ELABORAZIONI_LINTIAN_OVERRIDES "${debian_dir}/lintian-overrides.static-pie")
elseif(ELABORAZIONI_SELF_CONTAINED)
  set(CPACK_ELABORAZIONI_LINTIAN_OVERRIDES "${debian_dir}/lintian-overrides.static")
else()
  set(CPACK_ELABORAZIONI_LINTIAN_OVERRIDES "")
endif()
set(CPACK_ELABORAZIONI_COPYRIGHT "${PROJECT_BINARY_DIR}/debian/copyright")
set(CPACK_ELABORAZIONI_DOCDIR "${CMAKE_INSTALL_DOCDIR}")
set(CPACK_ELABORAZIONI_MANDIR "${CMAKE_INSTALL_MANDIR}")

# cpack: a ZIP and an installer for Windows; a ZIP of the web page for
# WebAssembly; a .tar.gz and a Debian package elsewhere. Each package gets a
# .sha256 file beside it, which `sha256sum -c` checks.

set(CPACK_PACKAGE_VENDOR "${ELABORAZIONI_COPYRIGHT_HOLDER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "fixed calculation on a wrapping 32-bit integer, in Italian")
set(CPACK_PACKAGE_DESCRIPTION
    "elaborazioni starts from -5, adds one, takes the absolute value and adds 10,
then adds 10 to the result, and prints both results (14 and 24) after labels
in Italian. It waits for Enter before it exits. Its arithmetic is that of a
signed 32-bit integer that wraps around modulo 2^32.")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
# The archive's name, and the folder it holds, as the target's preset gives
# them.
set(CPACK_PACKAGE_FILE_NAME "${ELABORAZIONI_PACKAGE_FOLDER_NAME}")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
# Values reach the generators as they are written here, backslashes and
# quotes included.
set(CPACK_VERBATIM_VARIABLES ON)
include(packaging/cpack/linked-libraries.cmake)

# What is done to the staged files before each package is built, and to
# the package after, before its checksum.
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/cpack/before-package.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/cpack/after-package.cmake")
if(WIN32)
  include(packaging/cpack/windows.cmake)
elseif(CMAKE_SYSTEM_NAME STREQUAL "WASI")
  # The web page, with the program, in one ZIP.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_STRIP_FILES OFF)
else()
  set(CPACK_GENERATOR TGZ DEB)
  include(packaging/cpack/debian.cmake)
endif()

include(CPack)

# The Windows installer, made by CPack's NSIS generator (Debian: nsis), the
# one package CPack builds. python3 -m release pack runs it on the files it
# has staged and signed for the ZIP, so both hold the same program:
#
#   cpack -G NSIS -D CPACK_INSTALL_CMAKE_PROJECTS= -D "CPACK_INSTALLED_DIRECTORIES=<stage>;."

set(CPACK_PACKAGE_VENDOR "${ELABORAZIONI_COPYRIGHT_HOLDER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "fixed calculation on a wrapping 32-bit integer, in Italian")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_PACKAGE_FILE_NAME "${ELABORAZIONI_PACKAGE_FOLDER_NAME}")
set(CPACK_SOURCE_GENERATOR "")
# Values reach the generator as they are written here, backslashes and
# quotes included.
set(CPACK_VERBATIM_VARIABLES ON)
# The installer's files in sorted order (before-package.cmake).
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/cpack/before-package.cmake")
include(packaging/cpack/windows.cmake)
include(CPack)

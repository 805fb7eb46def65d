# Run by CPack after it builds each package and before it writes the
# .sha256 files (CPACK_POST_BUILD_SCRIPTS), in this order: every package is
# rewritten by packaging/cpack/repack.sh so that its bytes depend on nothing but
# what is in it, the Debian package gets its Built-Using field; then the
# installer is signed, when a code-signing certificate was given.

set(ENV{BUILT_USING} "${CPACK_ELABORAZIONI_BUILT_USING}")
execute_process(COMMAND sh "${CMAKE_CURRENT_LIST_DIR}/repack.sh" "${CPACK_TOPLEVEL_DIRECTORY}" ${CPACK_PACKAGE_FILES}
                COMMAND_ERROR_IS_FATAL ANY)

include("${CMAKE_CURRENT_LIST_DIR}/sign.cmake")
set(installers ${CPACK_PACKAGE_FILES})
list(FILTER installers INCLUDE REGEX "\\.exe$")
elaborazioni_sign(${installers})

# Run by CPack after it builds each package and before it writes the .sha256
# files (CPACK_POST_BUILD_SCRIPTS): makes each package reproducible, with
# packaging/repack.sh.

set(ENV{BUILT_USING} "${CPACK_ELABORAZIONI_BUILT_USING}")
execute_process(
  COMMAND sh "${CPACK_ELABORAZIONI_REPACK}" "${CPACK_TOPLEVEL_DIRECTORY}" ${CPACK_PACKAGE_FILES}
  COMMAND_ERROR_IS_FATAL ANY)

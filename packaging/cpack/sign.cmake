# elaborazioni_sign(<file>...): signs Windows programs with osslsigncode, when
# the build was given a code-signing certificate: CPACK_ELABORAZIONI_SIGN is
# then the signing command without its files (see packaging/cpack/windows.cmake).
# With SOURCE_DATE_EPOCH set, that is the signing time, so that a signed
# release is reproducible too. Included by the scripts CPack runs before and
# after each package.

function(elaborazioni_sign)
  if(NOT CPACK_ELABORAZIONI_SIGN)
    return()
  endif()
  set(command ${CPACK_ELABORAZIONI_SIGN})
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    list(APPEND command -time "$ENV{SOURCE_DATE_EPOCH}")
  endif()
  foreach(file IN LISTS ARGN)
    message(STATUS "Signing ${file}")
    execute_process(COMMAND ${command} -in "${file}" -out "${file}.signed" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(RENAME "${file}.signed" "${file}")
  endforeach()
endfunction()

# Signs the Windows program and installer with osslsigncode, when a
# code-signing certificate was given (ELABORAZIONI_SIGN_CERTIFICATE). CPack
# runs it twice: before it builds each package (CPACK_PRE_BUILD_SCRIPTS),
# for the staged program, so that the ZIP and the installer carry a signed
# one; and after (CPACK_POST_BUILD_SCRIPTS), for the installer itself, before
# it writes the .sha256 files. With SOURCE_DATE_EPOCH set, that is the
# signing time, so that a signed release is reproducible too.

if(NOT CPACK_ELABORAZIONI_SIGN_CERTIFICATE)
  return()
endif()

if(DEFINED CPACK_PACKAGE_FILES)
  set(unsigned "")
  foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(package MATCHES "\\.exe$")
      list(APPEND unsigned "${package}")
    endif()
  endforeach()
else()
  file(GLOB_RECURSE unsigned "${CPACK_TEMPORARY_DIRECTORY}/*.exe")
endif()

set(options -certs "${CPACK_ELABORAZIONI_SIGN_CERTIFICATE}" -key "${CPACK_ELABORAZIONI_SIGN_KEY}" -h sha256 -n
            "${CPACK_PACKAGE_NAME}")
if(CPACK_ELABORAZIONI_SIGN_PASSWORD_FILE)
  list(APPEND options -readpass "${CPACK_ELABORAZIONI_SIGN_PASSWORD_FILE}")
endif()
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  list(APPEND options -time "$ENV{SOURCE_DATE_EPOCH}")
endif()

foreach(file IN LISTS unsigned)
  message(STATUS "Signing ${file}")
  execute_process(COMMAND "${CPACK_ELABORAZIONI_OSSLSIGNCODE}" sign ${options} -in "${file}" -out "${file}.signed"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(RENAME "${file}.signed" "${file}")
endforeach()

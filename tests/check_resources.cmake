# Reads the resources back from the Windows program and checks its version
# details and its application manifest.
#   cmake -DWINDRES=<windres> -DPROGRAM=<program.exe> -DVERSION=<x.y.z>
#         -DCOPYRIGHT=<line> -P check_resources.cmake

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${WINDRES}" -i "${PROGRAM}" -O rc OUTPUT_VARIABLE resources COMMAND_ERROR_IS_FATAL ANY)

string(REPLACE "." ", " numeric_version "${VERSION}")
# Each entry must appear as it stands in windres's listing; a manifest's
# quotes are doubled there.
set(expected
    "FILEVERSION ${numeric_version}, 0"
    "PRODUCTVERSION ${numeric_version}, 0"
    "VALUE \"FileDescription\", \"Prints two results of a fixed calculation, in Italian\""
    "VALUE \"ProductName\", \"elaborazioni\""
    "VALUE \"FileVersion\", \"${VERSION}\""
    "VALUE \"ProductVersion\", \"${VERSION}\""
    "VALUE \"LegalCopyright\", \"${COPYRIGHT}\""
    "VALUE \"OriginalFilename\", \"elaborazioni.exe\""
    "VALUE \"InternalName\", \"elaborazioni\""
    "1 24 /* RT_MANIFEST */"
    "level=\"\"asInvoker\"\""
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}" # Windows 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}" # Windows 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}" # Windows 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" # Windows 10 and 11
)
# A UTF-8 process code page would disagree with the C runtime's locale, and
# the program opens no file whose path could be long.
set(unwanted activeCodePage longPathAware)

set(failures "")
foreach(text IN LISTS expected)
  string(FIND "${resources}" "${text}" at)
  if(at EQUAL -1)
    string(APPEND failures "  missing: ${text}\n")
  endif()
endforeach()
foreach(text IN LISTS unwanted)
  string(FIND "${resources}" "${text}" at)
  if(NOT at EQUAL -1)
    string(APPEND failures "  should not be there: ${text}\n")
  endif()
endforeach()
string(REGEX MATCHALL "RT_MANIFEST" manifests "${resources}")
list(LENGTH manifests manifest_count)
if(manifest_count GREATER 1)
  string(APPEND failures "  ${manifest_count} manifests, where Windows reads one\n")
endif()

if(failures)
  message(FATAL_ERROR "${PROGRAM}: resources differ from what they should be:\n${failures}")
endif()

# The README and the manual pages quote what the program writes: each line of
# its output and its error line must stand there as it is, a line of its own
# (in a manual page after roff's escapes are undone).
#   cmake -DEXPECTED=<folder> -DSOURCE_DIR=<source tree> -P check_documents.cmake

cmake_minimum_required(VERSION 3.25)

set(documents README.md doc/elaborazioni.1.in doc/it/elaborazioni.1.in)
file(STRINGS "${EXPECTED}/output.txt" lines)
file(STRINGS "${EXPECTED}/write-error.txt" error_lines)
list(APPEND lines ${error_lines})

set(failures "")
foreach(document IN LISTS documents)
  file(READ "${SOURCE_DIR}/${document}" text)
  if(document MATCHES "\\.[0-9](\\.in)?$")
    string(REPLACE "\\(aq" "'" text "${text}")
    string(REPLACE "\\-" "-" text "${text}")
  endif()
  foreach(line IN LISTS lines)
    string(FIND "\n${text}" "\n${line}\n" at)
    if(at EQUAL -1)
      string(APPEND failures "  ${document} does not quote: ${line}\n")
    endif()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "The documents differ from what the program writes:\n${failures}")
endif()

# The README and the manual pages quote what the program writes: each line of
# its output and its error line must stand there as it is, a line of its own
# (in a manual page after roff's escapes are undone); each manual page states
# the calculation with the numbers it has: the start value and the operand
# (calculation.txt) and the two results (the ends of the output's lines);
# and each manual page lists its exit statuses, no more and no fewer, and
# carries the project's version and the changelog's date in its .TH line.
#   cmake -DEXPECTED=<folder> -DSOURCE_DIR=<source tree> -P check_documents.cmake

cmake_minimum_required(VERSION 3.25)

set(documents README.md doc/elaborazioni.1.in doc/it/elaborazioni.1.in)
file(STRINGS "${EXPECTED}/output.txt" lines)
file(STRINGS "${EXPECTED}/write-error.txt" error_lines)
list(APPEND lines ${error_lines})
file(STRINGS "${EXPECTED}/exit-status.txt" status_lines)
set(exit_statuses "")
foreach(status_line IN LISTS status_lines)
  string(REGEX REPLACE "^[^ ]+ " "" status "${status_line}")
  list(APPEND exit_statuses "${status}")
endforeach()

# The numbers of the sentence that states the calculation, in order: start,
# operand, first result, operand, second result.
file(READ "${EXPECTED}/calculation.txt" calculation)
string(REGEX MATCHALL "-?[0-9]+" calculation "${calculation}")
list(GET calculation 0 start)
list(GET calculation 1 operand)
foreach(index IN ITEMS 0 1)
  list(GET lines ${index} line)
  string(REGEX MATCH "[0-9]+$" result_${index} "${line}")
endforeach()
set(numbers ${start} ${operand} ${result_0} ${operand} ${result_1})

set(failures "")
foreach(document IN LISTS documents)
  file(READ "${SOURCE_DIR}/${document}" text)
  if(document MATCHES "\\.[0-9](\\.in)?$")
    if(NOT text MATCHES "^\\.TH ELABORAZIONI 1 @ELABORAZIONI_DATE@ \"elaborazioni @PROJECT_VERSION@\" ")
      string(APPEND failures "  ${document}: its .TH line does not carry the project's version and date\n")
    endif()
    string(REPLACE "\\(aq" "'" text "${text}")
    string(REPLACE "\\-" "-" text "${text}")
  endif()
  # A manual page's DESCRIPTION states the calculation in its first
  # sentence, after the program's name, with the numbers it has.
  if(document MATCHES "\\.1\\.in$")
    string(REGEX MATCH "\n\\.SH [A-Z]+\n\\.B elaborazioni\n[^.\n][^.]*\\." sentence "${text}")
    string(REGEX MATCHALL "-?[0-9]+" stated "${sentence}")
    if(NOT stated STREQUAL numbers)
      string(APPEND failures "  ${document} states the calculation with '${stated}', not '${numbers}'\n")
    endif()
  endif()
  foreach(line IN LISTS lines)
    string(FIND "\n${text}" "\n${line}\n" at)
    if(at EQUAL -1)
      string(APPEND failures "  ${document} does not quote: ${line}\n")
    endif()
  endforeach()
  # A manual page lists the exit statuses, as ".B <status>" items of the
  # section after NAME, SYNOPSIS and DESCRIPTION (EXIT STATUS, STATO DI USCITA).
  if(document MATCHES "\\.1\\.in$")
    string(REGEX MATCH "\n\\.SH [^\n]*\n\\.TP\n\\.B [0-9]+\n.*" section "${text}")
    string(REGEX REPLACE "\n\\.SH [A-Z]+\n.*$" "" section "${section}")
    string(REGEX MATCHALL "\n\\.TP\n\\.B [0-9]+\n" items "${section}")
    string(REGEX REPLACE "\n\\.TP\n\\.B ([0-9]+)\n" "\\1" statuses "${items}")
    if(NOT statuses STREQUAL exit_statuses)
      string(APPEND failures "  ${document} lists the exit statuses '${statuses}', not '${exit_statuses}'\n")
    endif()
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "The documents differ from what the program writes:\n${failures}")
endif()

# Runs the program as a user would and checks its exact output and status.
#
#   cmake -DPROGRAM=<path> -DEXPECTED=<folder> [-DEMULATOR=<command>] [-DLINE_END=LF|CRLF]
#         [-DSTDIN=empty|file|pipe|closed] [-DSTDOUT=file|full|closed|second-line-fails]
#         [-DARGS=<list>] [-DEXPECT=success|write-error] [-DNAME=<work folder>]
#         -P check_program.cmake
#
# EXPECTED holds what the program writes, output.txt and write-error.txt,
# with LF line ends, and its exit status for each kind, exit-status.txt.
# With stdin a file or a pipe holding two lines, the program must take one
# character and leave the rest to the next reader, which here is `cat`.
# "file", "pipe", "closed" and "full" need a POSIX shell; "full" needs /dev/full.
# "second-line-fails" is a file that takes the first line whole and then no
# byte more: it already holds so many bytes that the first line ends it at
# a file-size limit of one 512-byte block (ulimit -f 1, with SIGXFSZ
# ignored, so that the next write fails with EFBIG), and the program must
# report the failure of the write that only its read flushes.

cmake_minimum_required(VERSION 3.25)

set(defaults STDIN empty STDOUT file EXPECT success LINE_END LF NAME check)
while(defaults)
  list(POP_FRONT defaults name value)
  if(NOT DEFINED ${name})
    set(${name} ${value})
  endif()
endwhile()

if(NOT PROGRAM OR NOT EXPECTED)
  message(FATAL_ERROR "PROGRAM and EXPECTED must be set")
endif()

if(LINE_END STREQUAL "CRLF")
  set(nl "\r\n")
else()
  set(nl "\n")
endif()

set(work_dir "${CMAKE_CURRENT_BINARY_DIR}/${NAME}")
file(MAKE_DIRECTORY "${work_dir}")

set(command ${EMULATOR} "${PROGRAM}" ${ARGS})

# What CMake cannot arrange (closed descriptors, a size limit, the next
# reader of stdin) tests/run_with.sh does, in a POSIX shell.
set(run_with "")
if(STDIN STREQUAL "closed")
  list(APPEND run_with close-stdin)
endif()
if(STDOUT STREQUAL "closed")
  list(APPEND run_with close-stdout)
endif()

# Output goes to files: execute_process would turn CR LF into LF in a variable.
set(stdout_file "${work_dir}/stdout.txt")
set(stderr_file "${work_dir}/stderr.txt")
if(STDOUT STREQUAL "second-line-fails")
  file(STRINGS "${EXPECTED}/output.txt" first_line LIMIT_COUNT 1)
  string(LENGTH "${first_line}${nl}" first_length)
  math(EXPR filler_length "512 - ${first_length}")
  string(REPEAT "x" ${filler_length} filler)
  file(WRITE "${stdout_file}" "${filler}")
  set(expected_stdout_file "${filler}${first_line}${nl}")
  list(APPEND run_with append-limited "${stdout_file}")
endif()

set(stdin_file "${work_dir}/stdin.txt")
set(rest_file "${work_dir}/rest.txt")
set(feed "")
set(io_options "")
if(STDIN STREQUAL "file" OR STDIN STREQUAL "pipe")
  set(stdin_text "abc${nl}def${nl}")
  set(expected_rest "bc${nl}def${nl}")
  file(WRITE "${stdin_file}" "${stdin_text}")
  file(REMOVE "${rest_file}")
  # The next reader of the same stdin keeps what the program left.
  list(APPEND run_with keep-rest "${rest_file}")
  if(STDIN STREQUAL "pipe")
    set(feed COMMAND "${CMAKE_COMMAND}" -E cat "${stdin_file}")
  else()
    list(APPEND io_options INPUT_FILE "${stdin_file}")
  endif()
elseif(STDIN STREQUAL "empty")
  file(WRITE "${stdin_file}" "")
  list(APPEND io_options INPUT_FILE "${stdin_file}")
endif()
if(STDOUT STREQUAL "full")
  list(APPEND io_options OUTPUT_FILE /dev/full)
elseif(STDOUT STREQUAL "second-line-fails")
  list(APPEND io_options OUTPUT_FILE "${work_dir}/unused.txt")
else()
  list(APPEND io_options OUTPUT_FILE "${stdout_file}")
endif()

if(run_with)
  set(command sh "${CMAKE_CURRENT_LIST_DIR}/run_with.sh" ${run_with} -- ${command})
endif()
execute_process(
  ${feed}
  COMMAND ${command}
  ${io_options}
  ERROR_FILE "${stderr_file}"
  RESULT_VARIABLE status
  TIMEOUT 60)

file(READ "${stderr_file}" stderr)

function(visible text out)
  string(REPLACE "\r" "\\r" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

set(failures "")

# expected(<file> <variable>): the expected text, with the platform's line end.
function(expected file variable)
  file(READ "${EXPECTED}/${file}" text)
  string(REPLACE "\n" "${nl}" text "${text}")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

if(EXPECT STREQUAL "success")
  expected(output.txt expected_stdout)
  # Compared as hex, so that every byte counts.
  file(READ "${stdout_file}" stdout_hex HEX)
  string(HEX "${expected_stdout}" expected_hex)
  if(NOT stdout_hex STREQUAL expected_hex)
    file(READ "${stdout_file}" stdout)
    visible("${expected_stdout}" want)
    visible("${stdout}" got)
    string(APPEND failures "stdout differs\n  expected: ${want}\n  actual:   ${got}\n")
  endif()
  if(NOT stderr STREQUAL "")
    visible("${stderr}" got)
    string(APPEND failures "stderr is not empty: ${got}\n")
  endif()
  if(DEFINED expected_rest)
    file(READ "${rest_file}" rest_hex HEX)
    string(HEX "${expected_rest}" expected_rest_hex)
    if(NOT rest_hex STREQUAL expected_rest_hex)
      file(READ "${rest_file}" rest)
      visible("${expected_rest}" want)
      visible("${rest}" got)
      string(APPEND failures "the next reader of stdin should get the rest\n"
                             "  expected: ${want}\n  actual:   ${got}\n")
    endif()
  endif()
else()
  expected(write-error.txt expected_stderr)
  # A Windows program's stderr ends the line with CR LF in text mode, but
  # under Wine it is written untranslated; the text is the same either way.
  file(READ "${EXPECTED}/write-error.txt" untranslated_stderr)
  if(NOT stderr STREQUAL expected_stderr AND NOT stderr STREQUAL untranslated_stderr)
    visible("${expected_stderr}" want)
    visible("${stderr}" got)
    string(APPEND failures "stderr differs\n  expected: ${want}\n  actual:   ${got}\n")
  endif()
  if(DEFINED expected_stdout_file)
    file(READ "${stdout_file}" stdout)
    if(NOT stdout STREQUAL expected_stdout_file)
      visible("${expected_stdout_file}" want)
      visible("${stdout}" got)
      string(APPEND failures "stdout should hold the first line whole\n  expected: ${want}\n  actual:   ${got}\n")
    endif()
  endif()
endif()

# The status for what is expected, from the same folder: "<kind> <status>".
file(STRINGS "${EXPECTED}/exit-status.txt" status_line REGEX "^${EXPECT} ")
string(REGEX REPLACE "^[^ ]+ " "" expected_status "${status_line}")
if(NOT status STREQUAL expected_status)
  string(APPEND failures "exit status: expected ${expected_status}, actual ${status}\n")
endif()

if(failures)
  string(REPLACE ";" " " shown "${command}")
  message(FATAL_ERROR "${shown}\n${failures}")
endif()

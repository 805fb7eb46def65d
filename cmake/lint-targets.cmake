# format-check and format-fix: clang-format over the project's sources.

set(lint_script ${PROJECT_SOURCE_DIR}/cmake/lint.cmake)
add_custom_target(format-check COMMAND ${CMAKE_COMMAND} -P ${lint_script} VERBATIM)
add_custom_target(format-fix COMMAND ${CMAKE_COMMAND} -DFIX=ON -P ${lint_script} VERBATIM)

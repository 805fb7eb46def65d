# Checks, or with -DFIX=ON rewrites, the formatting of the project's sources.
#   cmake [-DFIX=ON] -P cmake/lint.cmake

cmake_minimum_required(VERSION 3.25)

get_filename_component(source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
file(GLOB_RECURSE files LIST_DIRECTORIES OFF
     "${source_dir}/int_value/*.hpp" "${source_dir}/app/*.cpp" "${source_dir}/app/*.hpp" "${source_dir}/tests/*.cpp"
     "${source_dir}/bench/*.c" "${source_dir}/bench/*.cpp")

find_program(CLANG_FORMAT NAMES clang-format clang-format-14 REQUIRED)
if(FIX)
  set(mode -i)
else()
  set(mode --dry-run --Werror)
endif()

execute_process(COMMAND "${CLANG_FORMAT}" --style=file ${mode} ${files} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "clang-format: some files need formatting; run cmake -DFIX=ON -P cmake/lint.cmake")
endif()

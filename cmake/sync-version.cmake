# The project's version, from CMakeLists.txt, in the files that repeat it:
# web/package.json and web/package-lock.json. With -DCHECK=ON it only fails,
# naming the command that brings them up to date.
#   cmake [-DCHECK=ON] -P cmake/sync-version.cmake

cmake_minimum_required(VERSION 3.25)
get_filename_component(source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

file(READ "${source_dir}/CMakeLists.txt" lists)
if(NOT lists MATCHES "project\\([^)]*VERSION ([0-9]+\\.[0-9]+\\.[0-9]+)")
  message(FATAL_ERROR "CMakeLists.txt's project() names no VERSION")
endif()
set(version "${CMAKE_MATCH_1}")

set(stale "")
# replace(<file> <current> <pattern> <replacement>): one version in a file.
function(replace file current pattern replacement)
  if(NOT current STREQUAL version)
    set(stale ${stale} "${file}" PARENT_SCOPE)
    file(READ "${source_dir}/${file}" text)
    # Only the value changes: string(JSON SET) would rewrite the layout.
    string(REGEX REPLACE "${pattern}" "${replacement}" text "${text}")
    if(NOT CHECK)
      file(WRITE "${source_dir}/${file}" "${text}")
    endif()
  endif()
endfunction()
set(top "\n  \"version\": \"[^\"]*\"")
set(top_value "\n  \"version\": \"${version}\"")
file(READ "${source_dir}/web/package.json" json)
string(JSON current GET "${json}" version)
replace(web/package.json "${current}" "${top}" "${top_value}")
file(READ "${source_dir}/web/package-lock.json" json)
string(JSON current GET "${json}" version)
replace(web/package-lock.json "${current}" "${top}" "${top_value}")
file(READ "${source_dir}/web/package-lock.json" json)
string(JSON current GET "${json}" packages "" version)
replace(web/package-lock.json "${current}" "(\n    \"\": {\n      \"name\": \"[^\"]*\",\n      \"version\": )\"[^\"]*\""
        "\\1\"${version}\"")
list(REMOVE_DUPLICATES stale)
if(stale AND CHECK)
  list(JOIN stale ", " stale)
  message(FATAL_ERROR "${stale}: not at version ${version}; run cmake -P cmake/sync-version.cmake")
endif()

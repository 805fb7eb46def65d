# Writes the files that repeat what release.json and CMakeLists.txt say: the
# presets of the cross targets (cmake/presets/targets.json), README's
# download, architecture and Windows tables (between its "generated"
# markers), the version in README's file names and in web/package.json and
# its lock file; it requires the changelog's newest entry to be the
# version. With -DCHECK=ON (before or after -P) it writes nothing and fails,
# naming each stale file, when one differs from what it would write. It
# writes only once every file is worked out.
#   cmake [-DCHECK=ON] -P cmake/generate.cmake [-DCHECK=ON]

cmake_minimum_required(VERSION 3.25)
# After -P, CMake hands options to the script as words: -DCHECK=ON counts
# there too, and any other word stops it before it writes.
set(script_seen OFF)
math(EXPR last_argument "${CMAKE_ARGC} - 1")
foreach(index RANGE 1 ${last_argument})
  set(word "${CMAKE_ARGV${index}}")
  if(script_seen)
    if(word STREQUAL "-DCHECK=ON")
      set(CHECK ON)
    else()
      message(FATAL_ERROR "cmake/generate.cmake takes only -DCHECK=ON, not '${word}'; nothing was written")
    endif()
  elseif(word STREQUAL CMAKE_SCRIPT_MODE_FILE OR word MATCHES "generate\\.cmake$")
    set(script_seen ON)
  endif()
endforeach()
# README describes the release, built on release.json's Debian release.
file(READ "${CMAKE_CURRENT_LIST_DIR}/../release.json" json)
string(JSON release GET "${json}" debian release)
set(ENV{ELABORAZIONI_DEBIAN_RELEASE} "${release}")
include(${CMAKE_CURRENT_LIST_DIR}/manifest.cmake)
elaborazioni_manifest_load()
set(version "${elaborazioni_manifest_project_version}")
set(source_dir "${elaborazioni_source_dir}")
math(EXPR last_target "${elaborazioni_targets_count} - 1")

set(stale "")
# update(<file> <text>): the file's new text, compared now and written at
# the end. A file updated twice is read as last updated.
function(update file text)
  string(MAKE_C_IDENTIFIER "${file}" key)
  if(DEFINED new_${key})
    set(current "${new_${key}}")
  elseif(EXISTS "${source_dir}/${file}")
    file(READ "${source_dir}/${file}" current)
  else()
    set(current "")
  endif()
  if(NOT current STREQUAL text)
    set(stale ${stale} "${file}" PARENT_SCOPE)
    set(new_${key} "${text}" PARENT_SCOPE)
  endif()
endfunction()

# The cross targets' presets: each configures the hidden preset "cross" for
# its target, and builds, tests and runs its workflow.
set(configure "")
set(build "")
set(test "")
set(workflow "")
foreach(index RANGE ${last_target})
  set(name "${elaborazioni_targets_${index}_NAME}")
  if(NOT elaborazioni_targets_${index}_SYSTEM STREQUAL "linux" OR elaborazioni_targets_${index}_MULTIARCH STREQUAL "host")
    continue()
  endif()
  set(description "${elaborazioni_targets_${index}_DESCRIPTION}")
  string(APPEND configure "\n" [=[    {
      "name": "]=] "${name}" [=[",
      "displayName": "]=] "${description}" [=[: the release build, cross-compiled, tested under emulation",
      "inherits": "cross",
      "cacheVariables": {
        "ELABORAZIONI_TARGET": "]=] "${name}" [=["
      }
    },]=])
  string(APPEND build "\n    {\n      \"name\": \"${name}\",\n      \"configurePreset\": \"${name}\"\n    },")
  string(APPEND test "\n    {\n      \"name\": \"${name}\",\n      \"inherits\": \"base\",\n"
                     "      \"configurePreset\": \"${name}\"\n    },")
  set(steps "")
  foreach(type IN ITEMS configure build test)
    string(APPEND steps "\n        {\n          \"type\": \"${type}\",\n          \"name\": \"${name}\"\n        },")
  endforeach()
  string(REGEX REPLACE ",$" "" steps "${steps}")
  string(APPEND workflow "\n    {\n      \"name\": \"${name}\",\n      \"steps\": [${steps}\n      ]\n    },")
endforeach()
set(presets "{\n  \"version\": 6,\n  \"vendor\": {\n    \"elaborazioni\": {\n")
string(APPEND presets "      \"generated\": \"from release.json by cmake -P cmake/generate.cmake\"\n    }\n  },\n")
string(APPEND presets "  \"include\": [\n    \"release.json\"\n  ]")
foreach(kind IN ITEMS configure build test workflow)
  string(REGEX REPLACE ",$" "" list "${${kind}}")
  string(APPEND presets ",\n  \"${kind}Presets\": [${list}\n  ]")
endforeach()
string(APPEND presets "\n}\n")
update(cmake/presets/targets.json "${presets}")

# What packaging/release/make-release.sh needs of the manifest, so that it
# reads nothing with CMake: the version, the Debian release, and the root's
# packages, each target's and those that build, pack and check them, and
# the architectures whose libc++ the build unpacks.
set(root_packages "")
set(libcxx_architectures "")
foreach(index RANGE ${last_target})
  list(APPEND root_packages ${elaborazioni_targets_${index}_PACKAGES})
  list(APPEND libcxx_architectures ${elaborazioni_targets_${index}_LIBCXX})
endforeach()
list(SORT libcxx_architectures)
list(JOIN libcxx_architectures " " libcxx_architectures)
string(JSON length LENGTH "${json}" debian root)
math(EXPR last_package "${length} - 1")
foreach(index RANGE ${last_package})
  string(JSON package GET "${json}" debian root ${index})
  list(APPEND root_packages "${package}")
endforeach()
list(REMOVE_DUPLICATES root_packages)
string(JSON suite GET "${json}" debian suite)
list(JOIN root_packages "\n  " root_packages)
string(CONCAT root "# shellcheck shell=bash disable=SC2034 # read by make-release.sh\n"
              "# Generated from release.json by cmake -P cmake/generate.cmake: what\n"
              "# packaging/release/make-release.sh reads of it, the version, the\n"
              "# Debian release, the packages of the release's root, and the\n"
              "# architectures whose libc++ the build unpacks there.\n"
              "version=${version}\ndebian_release=${release}\nsuite=${suite}\n"
              "root_packages=(\n  ${root_packages}\n)\n"
              "libcxx_architectures=(${libcxx_architectures})\n")
update(packaging/release/root.sh "${root}")

# README's tables.
set(downloads "| file | runs on |\n| --- | --- |\n")
math(EXPR last_artefact "${elaborazioni_artefacts_count} - 1")
foreach(index RANGE ${last_artefact})
  string(APPEND downloads "| `${elaborazioni_artefacts_${index}_FILE}` | ${elaborazioni_artefacts_${index}_RUNS_ON} |\n")
endforeach()
string(CONCAT architectures "| architecture | oldest processor | oldest kernel | address-space randomisation |"
              " C library inside | its source in `sources/` |\n| --- | --- | --- | --- | --- | --- |\n")
foreach(index RANGE ${last_target})
  if(NOT elaborazioni_targets_${index}_SYSTEM STREQUAL "linux" OR NOT elaborazioni_targets_${index}_PUBLISH)
    continue()
  endif()
  if(elaborazioni_targets_${index}_LIBC STREQUAL "cross")
    set(libc "no: static at a fixed address | glibc of Debian ${release}'s cross compiler, which does not follow the security updates | as its `THIRD-PARTY-NOTICES.txt` and `sources/MISSING` say")
  else()
    set(libc "yes: static position-independent | Debian ${release}'s glibc, with its security updates | Debian's, complete")
  endif()
  string(APPEND architectures "| ${elaborazioni_targets_${index}_ARCHITECTURE} | ${elaborazioni_targets_${index}_OLDEST_PROCESSOR}"
                              " | ${elaborazioni_targets_${index}_OLDEST_KERNEL} | ${libc} |\n")
endforeach()
# What the Windows packages give a user to find: the installer's Start-menu
# folder and entries and its Settings > Apps entry, the ZIP's program.
set(windows "| package | what you find |\n| --- | --- |\n")
foreach(index RANGE ${last_artefact})
  set(file "${elaborazioni_artefacts_${index}_FILE}")
  if(elaborazioni_artefacts_${index}_KIND STREQUAL "installer")
    list(JOIN elaborazioni_artefacts_${index}_START_MENU "` and `" entries)
    string(APPEND windows "| `${file}` | in the Start menu, a folder `${elaborazioni_artefacts_${index}_START_MENU_FOLDER}`"
                          " with the entries `${entries}`; in Settings > Apps, `${elaborazioni_artefacts_${index}_APPS_ENTRY}` |\n")
  elseif(elaborazioni_artefacts_${index}_KIND STREQUAL "zip")
    set(program "${elaborazioni_artefacts_${index}_HOLDS}")
    list(FILTER program INCLUDE REGEX "^bin/.*\\.exe$")
    string(REPLACE "/" "\\" program "${elaborazioni_artefacts_${index}_TOP}/${program}")
    string(APPEND windows "| `${file}` | the program, `${program}`, in the folder it is unpacked into |\n")
  endif()
endforeach()
file(READ "${source_dir}/README.md" readme)
foreach(table IN ITEMS downloads architectures windows)
  set(begin "<!-- generated: ${table}, from release.json by cmake -P cmake/generate.cmake -->\n")
  set(end "<!-- end of generated ${table} -->")
  string(FIND "${readme}" "${begin}" from)
  string(FIND "${readme}" "${end}" to)
  if(from EQUAL -1 OR to LESS from)
    message(FATAL_ERROR "README.md lacks the markers of its ${table}: ${begin}...${end}")
  endif()
  string(LENGTH "${begin}" length)
  math(EXPR from "${from} + ${length}")
  string(SUBSTRING "${readme}" 0 ${from} head)
  string(SUBSTRING "${readme}" ${to} -1 tail)
  set(readme "${head}${${table}}${tail}")
endforeach()
# File names that carry the version.
string(REGEX REPLACE "(elaborazioni[-_])[0-9]+\\.[0-9]+\\.[0-9]+([-_.])" "\\1${version}\\2" readme "${readme}")
update(README.md "${readme}")

# The page's npm files: only the value changes, as npm writes them.
set(top "(\n  \"version\": )\"[^\"]*\"")
file(READ "${source_dir}/web/package.json" text)
string(REGEX REPLACE "${top}" "\\1\"${version}\"" text "${text}")
update(web/package.json "${text}")
file(READ "${source_dir}/web/package-lock.json" text)
string(REGEX REPLACE "${top}" "\\1\"${version}\"" text "${text}")
string(REGEX REPLACE "(\n    \"\": {\n      \"name\": \"[^\"]*\",\n      \"version\": )\"[^\"]*\"" "\\1\"${version}\"" text
                     "${text}")
update(web/package-lock.json "${text}")

# The changelog is written by hand: its newest entry must be this version.
file(STRINGS "${source_dir}/packaging/debian/changelog" entry LIMIT_COUNT 1)
if(NOT entry MATCHES "^[^ ]+ \\(${version}\\)")
  message(FATAL_ERROR "packaging/debian/changelog: its newest entry is not version ${version}: add one")
endif()

list(REMOVE_DUPLICATES stale)
if(stale AND NOT CHECK)
  foreach(file IN LISTS stale)
    string(MAKE_C_IDENTIFIER "${file}" key)
    file(WRITE "${source_dir}/${file}" "${new_${key}}")
  endforeach()
endif()
list(JOIN stale ", " stale)
if(stale AND CHECK)
  message(FATAL_ERROR "${stale}: not what release.json and CMakeLists.txt give; run cmake -P cmake/generate.cmake")
elseif(stale)
  message(STATUS "written: ${stale}")
endif()

# The one reader of release.json, the manifest of the release, for the build
# and for the scripts. It reads the targets for the Debian release it runs
# on, or the one ELABORAZIONI_DEBIAN_RELEASE names, and adds to each row
# LIBC (host, multiarch or cross: what its program links there, by the rule
# below) and PROCESSOR (its triplet's first part). Each artefact row is one
# file of the release, for one published target of its system; what it
# HOLDS takes in the documents that every package holds.
#
#   cmake -P cmake/manifest.cmake targets|artefacts [FIELD=VALUE...] -- FIELD...
#   cmake -P cmake/manifest.cmake version|clang
#
# prints the fields of every matching row, one row a line, tab-separated
# (lists are comma-joined, "-" stands for empty, booleans are true or
# false); or the project's version, or the Debian release's clang.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()
get_filename_component(elaborazioni_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# The project's version, from CMakeLists.txt's project().
function(elaborazioni_manifest_version out)
  file(READ "${elaborazioni_source_dir}/CMakeLists.txt" lists)
  if(NOT lists MATCHES "project\\([^)]*VERSION ([0-9]+\\.[0-9]+\\.[0-9]+)")
    message(FATAL_ERROR "CMakeLists.txt's project() names no VERSION")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# The Debian release to read the targets for, or "" on another system.
function(elaborazioni_manifest_debian out)
  set(release "")
  if(DEFINED ENV{ELABORAZIONI_DEBIAN_RELEASE})
    set(release "$ENV{ELABORAZIONI_DEBIAN_RELEASE}")
  elseif(EXISTS /etc/os-release)
    file(STRINGS /etc/os-release id REGEX "^ID=")
    if(id MATCHES "^ID=\"?debian\"?$")
      file(STRINGS /etc/os-release version_line REGEX "^VERSION_ID=")
      set(release unknown)
      if(version_line MATCHES "^VERSION_ID=\"?([0-9]+)")
        set(release "${CMAKE_MATCH_1}")
      endif()
    endif()
  endif()
  set(${out} "${release}" PARENT_SCOPE)
endfunction()

# A JSON value as the rows hold it: arrays as lists, booleans true or false.
function(elaborazioni_manifest_value out json)
  string(JSON type TYPE "${json}" ${ARGN})
  string(JSON value GET "${json}" ${ARGN})
  if(type STREQUAL "ARRAY")
    string(JSON length LENGTH "${json}" ${ARGN})
    set(value "")
    if(length GREATER 0)
      math(EXPR last "${length} - 1")
      foreach(index RANGE ${last})
        string(JSON item GET "${json}" ${ARGN} ${index})
        list(APPEND value "${item}")
      endforeach()
    endif()
  elseif(type STREQUAL "BOOLEAN")
    if(value)
      set(value true)
    else()
      set(value false)
    endif()
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Reads the manifest into rows of two tables, targets and artefacts: the
# fields of row <i> of <table> in elaborazioni_<table>_<i>_<FIELD>, the
# field names in elaborazioni_<table>_fields, the count in
# elaborazioni_<table>_count; and ELABORAZIONI_GCC_VERSION and
# ELABORAZIONI_CLANG_VERSION, the compilers of the Debian release.
macro(elaborazioni_manifest_load)
  file(READ "${elaborazioni_source_dir}/release.json" elaborazioni_manifest)
  elaborazioni_manifest_debian(elaborazioni_manifest_release)
  elaborazioni_manifest_version(elaborazioni_manifest_project_version)
  string(JSON ELABORAZIONI_GCC_VERSION ERROR_VARIABLE elaborazioni_manifest_error GET "${elaborazioni_manifest}"
         debian compilers "${elaborazioni_manifest_release}" gcc)
  string(JSON ELABORAZIONI_CLANG_VERSION ERROR_VARIABLE elaborazioni_manifest_error GET "${elaborazioni_manifest}"
         debian compilers "${elaborazioni_manifest_release}" clang)
  if(elaborazioni_manifest_error)
    set(ELABORAZIONI_GCC_VERSION "")
    set(ELABORAZIONI_CLANG_VERSION "")
  endif()
  _elaborazioni_manifest_targets()
  _elaborazioni_manifest_artefacts()
endmacro()

# Stops where the manifest gives no compilers for this Debian release, which
# the targets' packages and the toolchains need.
macro(_elaborazioni_manifest_require_compilers)
  if(elaborazioni_manifest_release AND ELABORAZIONI_GCC_VERSION STREQUAL "")
    string(JSON _known MEMBER "${elaborazioni_manifest}" debian compilers 0)
    message(FATAL_ERROR "release.json gives no compilers for Debian ${elaborazioni_manifest_release}"
                        " (ELABORAZIONI_DEBIAN_RELEASE can name a release it does, such as ${_known})")
  endif()
endmacro()

# A row's field: elaborazioni_<table>_<index>_<FIELD>, listed in the table's
# fields.
macro(_elaborazioni_manifest_set table index field value)
  string(TOUPPER "${field}" _field)
  set(elaborazioni_${table}_${index}_${_field} "${value}")
  if(NOT _field IN_LIST elaborazioni_${table}_fields)
    list(APPEND elaborazioni_${table}_fields ${_field})
  endif()
endmacro()

macro(_elaborazioni_manifest_targets)
  set(elaborazioni_targets_fields "")
  string(JSON elaborazioni_targets_count LENGTH "${elaborazioni_manifest}" targets)
  math(EXPR _last "${elaborazioni_targets_count} - 1")
  foreach(_index RANGE ${_last})
    string(JSON _members LENGTH "${elaborazioni_manifest}" targets ${_index})
    math(EXPR _last_member "${_members} - 1")
    foreach(_member RANGE ${_last_member})
      string(JSON _key MEMBER "${elaborazioni_manifest}" targets ${_index} ${_member})
      elaborazioni_manifest_value(_value "${elaborazioni_manifest}" targets ${_index} ${_key})
      _elaborazioni_manifest_set(targets ${_index} ${_key} "${_value}")
    endforeach()
    # What the program links on this Debian release: the host's own; from
    # the release in MULTIARCH on, Debian's for its architecture, which
    # follows the security updates; else the cross compiler's.
    set(_multiarch "${elaborazioni_targets_${_index}_MULTIARCH}")
    set(_packages "${elaborazioni_targets_${_index}_PACKAGES}")
    set(_debian "${elaborazioni_targets_${_index}_DEBIAN}")
    if(_multiarch STREQUAL "host")
      set(_libc host)
    elseif(_multiarch MATCHES "^[0-9]+$" AND elaborazioni_manifest_release MATCHES "^[0-9]+$"
           AND NOT elaborazioni_manifest_release LESS _multiarch)
      set(_libc multiarch)
      list(APPEND _packages libc6-dev:${_debian} libstdc++-@gcc@-dev:${_debian} libgcc-@gcc@-dev:${_debian})
    else()
      set(_libc cross)
    endif()
    string(REPLACE "@gcc@" "${ELABORAZIONI_GCC_VERSION}" _packages "${_packages}")
    string(REPLACE "@clang@" "${ELABORAZIONI_CLANG_VERSION}" _packages "${_packages}")
    _elaborazioni_manifest_set(targets ${_index} packages "${_packages}")
    _elaborazioni_manifest_set(targets ${_index} libc ${_libc})
    # Where README names a published program's oldest processor (not the
    # architecture's baseline, "any ..."), the checks run it there and on
    # the model below: that model is among its cpus, and below names one.
    set(_oldest "${elaborazioni_targets_${_index}_OLDEST_PROCESSOR}")
    set(_cpu "${elaborazioni_targets_${_index}_OLDEST_CPU}")
    if(elaborazioni_targets_${_index}_PUBLISH AND _oldest AND NOT _oldest MATCHES "^any "
       AND (NOT _cpu OR NOT _cpu IN_LIST elaborazioni_targets_${_index}_CPUS
            OR NOT elaborazioni_targets_${_index}_BELOW))
      message(FATAL_ERROR "release.json: target ${elaborazioni_targets_${_index}_NAME}'s oldest processor is "
                          "${_oldest}: its cpus must hold its model, oldest_cpu, and below the model under it")
    endif()
    string(REGEX REPLACE "-.*$" "" _processor "${elaborazioni_targets_${_index}_TRIPLET}")
    _elaborazioni_manifest_set(targets ${_index} processor ${_processor})
  endforeach()
endmacro()

macro(_elaborazioni_manifest_artefacts)
  set(elaborazioni_artefacts_fields "")
  set(elaborazioni_artefacts_count 0)
  string(JSON _artefacts LENGTH "${elaborazioni_manifest}" artefacts)
  math(EXPR _last_artefact "${_artefacts} - 1")
  math(EXPR _last_target "${elaborazioni_targets_count} - 1")
  elaborazioni_manifest_value(_documents "${elaborazioni_manifest}" documents)
  foreach(_artefact RANGE ${_last_artefact})
    string(JSON _system GET "${elaborazioni_manifest}" artefacts ${_artefact} system)
    foreach(_target RANGE ${_last_target})
      if(NOT elaborazioni_targets_${_target}_SYSTEM STREQUAL _system OR NOT elaborazioni_targets_${_target}_PUBLISH)
        continue()
      endif()
      set(_row ${elaborazioni_artefacts_count})
      math(EXPR elaborazioni_artefacts_count "${_row} + 1")
      string(JSON _members LENGTH "${elaborazioni_manifest}" artefacts ${_artefact})
      math(EXPR _last_member "${_members} - 1")
      foreach(_member RANGE ${_last_member})
        string(JSON _key MEMBER "${elaborazioni_manifest}" artefacts ${_artefact} ${_member})
        elaborazioni_manifest_value(_value "${elaborazioni_manifest}" artefacts ${_artefact} ${_key})
        foreach(_name IN ITEMS debian processor)
          string(TOUPPER "${_name}" _upper)
          string(REPLACE "@${_name}@" "${elaborazioni_targets_${_target}_${_upper}}" _value "${_value}")
        endforeach()
        string(REPLACE "@version@" "${elaborazioni_manifest_project_version}" _value "${_value}")
        _elaborazioni_manifest_set(artefacts ${_row} ${_key} "${_value}")
      endforeach()
      _elaborazioni_manifest_set(artefacts ${_row} target "${elaborazioni_targets_${_target}_NAME}")
      # Every package holds the documents, in its folder for them.
      string(JSON _folder GET "${elaborazioni_manifest}" artefacts ${_artefact} documents_in)
      foreach(_document IN LISTS _documents)
        if(_folder)
          set(_document "${_folder}/${_document}")
        endif()
        list(APPEND elaborazioni_artefacts_${_row}_HOLDS "${_document}")
      endforeach()
      # What a per-target package runs on is the target's to say.
      string(JSON _kind GET "${elaborazioni_manifest}" artefacts ${_artefact} kind)
      string(TOUPPER "${_kind}" _kind)
      if(DEFINED elaborazioni_targets_${_target}_${_kind}_RUNS_ON)
        _elaborazioni_manifest_set(artefacts ${_row} runs_on "${elaborazioni_targets_${_target}_${_kind}_RUNS_ON}")
      endif()
    endforeach()
  endforeach()
endmacro()

# elaborazioni_target(<name>): the row <name> in ELABORAZIONI_TARGET_<FIELD>,
# with ELABORAZIONI_GCC_VERSION and ELABORAZIONI_CLANG_VERSION; configure
# stops on a name the manifest does not have.
function(elaborazioni_target name)
  elaborazioni_manifest_load()
  _elaborazioni_manifest_require_compilers()
  set(ELABORAZIONI_GCC_VERSION "${ELABORAZIONI_GCC_VERSION}" PARENT_SCOPE)
  set(ELABORAZIONI_CLANG_VERSION "${ELABORAZIONI_CLANG_VERSION}" PARENT_SCOPE)
  math(EXPR last "${elaborazioni_targets_count} - 1")
  foreach(index RANGE ${last})
    if(elaborazioni_targets_${index}_NAME STREQUAL name)
      foreach(field IN LISTS elaborazioni_targets_fields)
        set(ELABORAZIONI_TARGET_${field} "${elaborazioni_targets_${index}_${field}}" PARENT_SCOPE)
      endforeach()
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "release.json has no target '${name}'")
endfunction()

# elaborazioni_artefact_top(<out> <system> <processor>): the folder that the
# archive of the published target with that system and processor holds (an
# artefact's TOP), or "" where none does.
function(elaborazioni_artefact_top out system processor)
  elaborazioni_manifest_load()
  string(TOLOWER "${system}" system)
  set(top "")
  math(EXPR last_artefact "${elaborazioni_artefacts_count} - 1")
  math(EXPR last_target "${elaborazioni_targets_count} - 1")
  foreach(artefact RANGE ${last_artefact})
    foreach(target RANGE ${last_target})
      if(elaborazioni_targets_${target}_NAME STREQUAL elaborazioni_artefacts_${artefact}_TARGET
         AND elaborazioni_targets_${target}_SYSTEM STREQUAL system
         AND elaborazioni_targets_${target}_PROCESSOR STREQUAL processor
         AND NOT elaborazioni_artefacts_${artefact}_TOP STREQUAL "")
        set(top "${elaborazioni_artefacts_${artefact}_TOP}")
      endif()
    endforeach()
  endforeach()
  set(${out} "${top}" PARENT_SCOPE)
endfunction()

# A field of a row as the query prints it: lists comma-joined, "-" for empty.
function(_elaborazioni_manifest_printed out table index field)
  string(REPLACE ";" "," value "${elaborazioni_${table}_${index}_${field}}")
  if(value STREQUAL "")
    set(value "-")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The query, when run as a script.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  set(words "")
  set(argument 1)
  while(argument LESS CMAKE_ARGC)
    if(CMAKE_ARGV${argument} STREQUAL "-P")
      math(EXPR argument "${argument} + 2")
      break()
    endif()
    math(EXPR argument "${argument} + 1")
  endwhile()
  while(argument LESS CMAKE_ARGC)
    list(APPEND words "${CMAKE_ARGV${argument}}")
    math(EXPR argument "${argument} + 1")
  endwhile()
  list(POP_FRONT words table)
  if(table STREQUAL "version")
    elaborazioni_manifest_version(version)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${version}")
    return()
  elseif(table STREQUAL "clang")
    elaborazioni_manifest_load()
    _elaborazioni_manifest_require_compilers()
    execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${ELABORAZIONI_CLANG_VERSION}")
    return()
  elseif(NOT table MATCHES "^(targets|artefacts)$")
    message(FATAL_ERROR "usage: cmake -P cmake/manifest.cmake targets|artefacts [FIELD=VALUE...] -- FIELD...\n"
                        "       cmake -P cmake/manifest.cmake version|clang")
  endif()
  elaborazioni_manifest_load()
  _elaborazioni_manifest_require_compilers()
  set(filters "")
  set(shown "")
  set(after_filters OFF)
  foreach(word IN LISTS words)
    if(word STREQUAL "--")
      set(after_filters ON)
    elseif(after_filters)
      string(TOUPPER "${word}" word)
      list(APPEND shown "${word}")
    else()
      list(APPEND filters "${word}")
    endif()
  endforeach()
  foreach(field IN LISTS shown filters)
    string(REGEX REPLACE "=.*$" "" field "${field}")
    string(TOUPPER "${field}" field)
    if(NOT field IN_LIST elaborazioni_${table}_fields)
      message(FATAL_ERROR "release.json's ${table} have no field '${field}'")
    endif()
  endforeach()
  set(output "")
  math(EXPR last "${elaborazioni_${table}_count} - 1")
  foreach(index RANGE ${last})
    set(match ON)
    foreach(filter IN LISTS filters)
      string(REGEX MATCH "^([^=]*)=(.*)$" _ "${filter}")
      string(TOUPPER "${CMAKE_MATCH_1}" field)
      set(wanted "${CMAKE_MATCH_2}")
      _elaborazioni_manifest_printed(value ${table} ${index} ${field})
      if(NOT value STREQUAL wanted)
        set(match OFF)
      endif()
    endforeach()
    if(match)
      set(values "")
      foreach(field IN LISTS shown)
        _elaborazioni_manifest_printed(value ${table} ${index} ${field})
        string(APPEND values "\t${value}")
      endforeach()
      string(SUBSTRING "${values}" 1 -1 values)
      string(APPEND output "${values}\n")
    endif()
  endforeach()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo_append "${output}")
endif()

# elaborazioni_target(<name>): reads the row <name> of the table of targets,
# cmake/targets.txt, into ELABORAZIONI_TARGET_<COLUMN> (TRIPLET, EMULATOR,
# CPUS as a list, LIBC, DEBIAN, ...), with "-" read as empty, and sets
# ELABORAZIONI_GCC_VERSION from the table's gcc line. Stops configure on a
# name the table does not have.

function(elaborazioni_target name)
  file(STRINGS "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/targets.txt" lines REGEX "^[^#]")
  set(columns "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
    list(GET fields 0 first)
    if(first STREQUAL "gcc")
      list(GET fields 1 gcc)
      set(ELABORAZIONI_GCC_VERSION "${gcc}" PARENT_SCOPE)
    elseif(first STREQUAL "name")
      string(TOUPPER "${fields}" columns)
    elseif(first STREQUAL name)
      foreach(column value IN ZIP_LISTS columns fields)
        if(value STREQUAL "-")
          set(value "")
        endif()
        string(REPLACE "," ";" value "${value}")
        set(ELABORAZIONI_TARGET_${column} "${value}" PARENT_SCOPE)
      endforeach()
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "cmake/targets.txt has no target '${name}'")
endfunction()

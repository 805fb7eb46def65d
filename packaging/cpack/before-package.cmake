# Run by CPack before it builds each package (CPACK_PRE_BUILD_SCRIPTS), on
# the staged files, in this order: the Windows program is signed, when a
# code-signing certificate was given, so that the ZIP and the installer carry
# a signed one; the installer's files are listed in sorted order; the Debian
# package's documentation is laid out as Debian does: manual pages and
# changelog compressed with `gzip -9n` (no name, no timestamp, so the package
# is reproducible), the licence as debian/copyright, and the lintian
# override. Permissions and times are set afterwards, by
# packaging/cpack/after-package.cmake.

include("${CMAKE_CURRENT_LIST_DIR}/sign.cmake")
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_DIRECTORY}/*.exe")
elaborazioni_sign(${programs})

# The installer's files, and the uninstaller's list of them, in sorted order:
# left to CPack and makensis, they go in as the file system lists them, which
# differs between file systems.
if(CPACK_GENERATOR STREQUAL "NSIS")
  file(GLOB_RECURSE files LIST_DIRECTORIES OFF RELATIVE "${CPACK_TEMPORARY_DIRECTORY}"
       "${CPACK_TEMPORARY_DIRECTORY}/*")
  list(SORT files)
  set(install "")
  set(delete "")
  set(folder "-")
  set(folders "")
  foreach(file IN LISTS files)
    get_filename_component(file_folder "${file}" DIRECTORY)
    string(REPLACE "/" "\\" file "${file}")
    if(NOT file_folder STREQUAL folder)
      set(folder "${file_folder}")
      set(windows_folder "")
      if(folder)
        string(REPLACE "/" "\\" windows_folder "\\${folder}")
        list(APPEND folders "${windows_folder}")
      endif()
      string(APPEND install "  SetOutPath \"$INSTDIR${windows_folder}\"\n")
    endif()
    string(APPEND install "  File \"\${INST_DIR}\\${file}\"\n")
    string(APPEND delete "  Delete \"$INSTDIR\\${file}\"\n")
  endforeach()
  # The uninstaller removes the folders deepest first.
  list(SORT folders ORDER DESCENDING)
  set(remove_folders "")
  foreach(windows_folder IN LISTS folders)
    string(APPEND remove_folders "  RMDir \"$INSTDIR${windows_folder}\"\n")
  endforeach()
  set(CPACK_NSIS_FULL_INSTALL "${install}")
  set(CPACK_NSIS_DELETE_FILES "${delete}")
  set(CPACK_NSIS_DELETE_DIRECTORIES "${remove_folders}")
endif()

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

find_program(GZIP gzip REQUIRED)
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(docdir "${root}/${CPACK_ELABORAZIONI_DOCDIR}")

# Copies a file into the package, compressed when the name ends in .gz.
# (file(INSTALL) would put DESTDIR, which CPack sets, in front of the path.)
function(place source destination)
  if(destination MATCHES "\\.gz$")
    execute_process(COMMAND "${GZIP}" -9n -c "${source}" OUTPUT_FILE "${destination}"
                    COMMAND_ERROR_IS_FATAL ANY)
  else()
    file(COPY_FILE "${source}" "${destination}")
  endif()
endfunction()

# The manual pages, the English one and its translations.
file(GLOB_RECURSE manuals "${root}/${CPACK_ELABORAZIONI_MANDIR}/*.1")
foreach(manual IN LISTS manuals)
  place("${manual}" "${manual}.gz")
  file(REMOVE "${manual}")
endforeach()

# debian/copyright holds the licence.
file(REMOVE "${docdir}/LICENSE")
place("${CPACK_ELABORAZIONI_COPYRIGHT}" "${docdir}/copyright")
place("${CMAKE_CURRENT_LIST_DIR}/../debian/changelog" "${docdir}/changelog.gz")

if(CPACK_ELABORAZIONI_LINTIAN_OVERRIDES)
  set(overrides "${root}/share/lintian/overrides")
  file(MAKE_DIRECTORY "${overrides}")
  place("${CPACK_ELABORAZIONI_LINTIAN_OVERRIDES}" "${overrides}/elaborazioni")
endif()

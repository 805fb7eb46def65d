# Run by CPack before it builds the installer (CPACK_PRE_BUILD_SCRIPTS): the
# installer's files, and the uninstaller's list of them, in sorted order:
# left to CPack and makensis, they go in as the file system lists them, which
# differs between file systems.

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

# The Windows downloads: the ZIP, and an installer made by CPack's NSIS
# generator (Debian: nsis) that puts the program under Program Files, adds a
# Start-menu entry, which opens it in a console window of its own, and an
# entry in Settings > Apps that uninstalls it.

set(CPACK_GENERATOR ZIP NSIS)

# One name, without the version, for the folder, the Start-menu folder and the
# uninstall entry: an upgrade finds the old version there and removes it first,
# so there is only ever one entry.
set(CPACK_PACKAGE_INSTALL_DIRECTORY "${PROJECT_NAME}")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "${PROJECT_NAME}")
set(CPACK_NSIS_PACKAGE_NAME "${PROJECT_NAME}")
set(CPACK_NSIS_DISPLAY_NAME "${PROJECT_NAME}")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)

# A 64-bit installer for a 64-bit program, which installs into the 64-bit
# Program Files and writes the 64-bit registry view. makensis honours Target
# only before every other instruction of the script, so it comes on the
# command line, before the script: CPack splits this value at blanks and
# keeps a blank that has a backslash before it (quotes would reach makensis).
set(CPACK_NSIS_EXECUTABLE_PRE_ARGUMENTS "-XTarget\\ amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_PACKAGE_EXECUTABLES elaborazioni elaborazioni)
set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\elaborazioni.exe")

# The licence page shows LICENSE with Windows line ends.
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" licence)
string(REPLACE "\n" "\r\n" licence "${licence}")
file(WRITE "${PROJECT_BINARY_DIR}/packaging/LICENSE.txt" "${licence}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_BINARY_DIR}/packaging/LICENSE.txt")

# The script's own parts, in packaging/cpack/installer.nsh.in: the dates,
# the uninstaller's last step, and the uninstall entry as Settings > Apps
# reads it.
set(uninstall_key "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\${CPACK_PACKAGE_INSTALL_REGISTRY_KEY}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/installer.nsh.in" "${PROJECT_BINARY_DIR}/packaging/installer.nsh" @ONLY)
set(CPACK_NSIS_DEFINES "!include \"${PROJECT_BINARY_DIR}/packaging/installer.nsh\"")
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "  !insertmacro ELABORAZIONI_UNINSTALL_ENTRY")

# Code signing, with osslsigncode (Debian: osslsigncode): see
# packaging/cpack/sign.cmake.
set(ELABORAZIONI_SIGN_CERTIFICATE "" CACHE FILEPATH
    "Code-signing certificate, with its chain, for the Windows program and installer; empty: unsigned")
set(ELABORAZIONI_SIGN_KEY "" CACHE FILEPATH "Private key of the code-signing certificate")
set(ELABORAZIONI_SIGN_PASSWORD_FILE "" CACHE FILEPATH "File that holds the private key's password, if it has one")
if(ELABORAZIONI_SIGN_CERTIFICATE)
  if(NOT ELABORAZIONI_SIGN_KEY)
    message(FATAL_ERROR "ELABORAZIONI_SIGN_CERTIFICATE is set, but not ELABORAZIONI_SIGN_KEY")
  endif()
  foreach(file IN ITEMS "${ELABORAZIONI_SIGN_CERTIFICATE}" "${ELABORAZIONI_SIGN_KEY}" ${ELABORAZIONI_SIGN_PASSWORD_FILE})
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "Code signing: ${file} does not exist")
    endif()
  endforeach()
  find_program(OSSLSIGNCODE osslsigncode)
  if(NOT OSSLSIGNCODE)
    message(FATAL_ERROR "Code signing needs osslsigncode (Debian: osslsigncode)")
  endif()
  # The signing command, without the files, for packaging/cpack/sign.cmake.
  set(CPACK_ELABORAZIONI_SIGN "${OSSLSIGNCODE}" sign -certs "${ELABORAZIONI_SIGN_CERTIFICATE}" -key
                              "${ELABORAZIONI_SIGN_KEY}" -h sha256 -n "${PROJECT_NAME}")
  if(ELABORAZIONI_SIGN_PASSWORD_FILE)
    list(APPEND CPACK_ELABORAZIONI_SIGN -readpass "${ELABORAZIONI_SIGN_PASSWORD_FILE}")
  endif()
endif()

# The installer puts the program under Program Files, adds a Start-menu
# entry, which opens it in a console window of its own, and an entry in
# Settings > Apps that uninstalls it.

set(CPACK_GENERATOR NSIS)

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
# the version details, the uninstaller's last step, the uninstall entry as
# Settings > Apps reads it, and PATH.
set(uninstall_key "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\${CPACK_PACKAGE_INSTALL_REGISTRY_KEY}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/installer.nsh.in" "${PROJECT_BINARY_DIR}/packaging/installer.nsh" @ONLY)
set(CPACK_NSIS_DEFINES "!include \"${PROJECT_BINARY_DIR}/packaging/installer.nsh\"")
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "  !insertmacro ELABORAZIONI_UNINSTALL_ENTRY\n  !insertmacro ELABORAZIONI_ADD_TO_PATH")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "  !insertmacro ELABORAZIONI_REMOVE_FROM_PATH")

# Italian, and English for a system in any other language: CMake's own
# template, which lists every language NSIS has, with the others taken out,
# English first as the default. CPack has no option for it.
file(READ "${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in" template)
string(REGEX REPLACE "!insertmacro MUI_LANGUAGE \"English\"[^\n]*" "@ELABORAZIONI_LANGUAGES@" template "${template}")
string(REGEX REPLACE "\n[ \t]*!insertmacro MUI_LANGUAGE \"[^\"]*\"[^\n]*" "" template "${template}")
if(NOT template MATCHES "@ELABORAZIONI_LANGUAGES@")
  message(FATAL_ERROR "CMake's NSIS template names no English language, which the installer's languages replace")
endif()
set(languages "!insertmacro MUI_LANGUAGE \"English\"\n  !insertmacro MUI_LANGUAGE \"Italian\"")
string(REPLACE "@ELABORAZIONI_LANGUAGES@" "${languages}" template "${template}")
file(WRITE "${PROJECT_BINARY_DIR}/packaging/templates/NSIS.template.in" "${template}")
set(CPACK_MODULE_PATH "${PROJECT_BINARY_DIR}/packaging/templates")

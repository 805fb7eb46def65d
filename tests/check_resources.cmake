# Reads the resources back from the Windows program and checks its version
# details and its application manifest; then builds the resource template at
# another version, whose three parts differ, and checks where they land.
#   cmake -DWINDRES=<windres> -DPROGRAM=<program.exe> -DTEMPLATE=<elaborazioni.rc.in>
#         -DMANIFEST=<elaborazioni.manifest> -DVERSION=<x.y.z> -DCOPYRIGHT=<line>
#         -DHOLDER=<copyright holder> -DDESCRIPTION=<text> [-DXMLLINT=<xmllint>]
#         -P check_resources.cmake

cmake_minimum_required(VERSION 3.25)

set(failures "")

# check_version(<listing> <x.y.z>): the version details, as windres lists them.
function(check_version resources version)
  string(REPLACE "." ", " numeric_version "${version}")
  # Each entry must appear as it stands in windres's listing; a manifest's
  # quotes are doubled there.
  set(expected
      "FILEVERSION ${numeric_version}, 0"
      "PRODUCTVERSION ${numeric_version}, 0"
      "VALUE \"CompanyName\", \"${HOLDER}\""
      "VALUE \"FileDescription\", \"${DESCRIPTION}\""
      "VALUE \"ProductName\", \"elaborazioni\""
      "VALUE \"FileVersion\", \"${version}\""
      "VALUE \"ProductVersion\", \"${version}\""
      "VALUE \"LegalCopyright\", \"${COPYRIGHT}\""
      "VALUE \"OriginalFilename\", \"elaborazioni.exe\""
      "VALUE \"InternalName\", \"elaborazioni\""
      # What Windows reads: the version details in Italian (Italy), LANGUAGE
      # 0x10, 1, for an application (FILETYPE VFT_APP, 1) on 32- or 64-bit
      # Windows NT (FILEOS VOS_NT_WINDOWS32, 0x40004); the manifest, of no
      # language, at version 1.0 and in the namespaces Windows reads, for
      # the assembly, its rights and the versions it is written for.
      "LANGUAGE 16, 1\n\n1 VERSIONINFO\n"
      " FILEOS 0x40004\n"
      " FILETYPE 0x1\n"
      "LANGUAGE 0, 0\n\n1 24 /* RT_MANIFEST */"
      "<assembly xmlns=\"\"urn:schemas-microsoft-com:asm.v1\"\" manifestVersion=\"\"1.0\"\">"
      "<trustInfo xmlns=\"\"urn:schemas-microsoft-com:asm.v3\"\">"
      "<compatibility xmlns=\"\"urn:schemas-microsoft-com:compatibility.v1\"\">"
      "level=\"\"asInvoker\"\" uiAccess=\"\"false\"\""
      "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}" # Windows 7
      "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}" # Windows 8
      "{1f676c76-80e1-4239-95bb-83d0f6d0da78}" # Windows 8.1
      "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" # Windows 10 and 11
  )
  # A UTF-8 process code page would disagree with the C runtime's locale, and
  # the program opens no file whose path could be long.
  set(unwanted activeCodePage longPathAware)
  foreach(text IN LISTS expected)
    string(FIND "${resources}" "${text}" at)
    if(at EQUAL -1)
      string(APPEND failures "  version ${version}: missing: ${text}\n")
    endif()
  endforeach()
  foreach(text IN LISTS unwanted)
    string(FIND "${resources}" "${text}" at)
    if(NOT at EQUAL -1)
      string(APPEND failures "  version ${version}: should not be there: ${text}\n")
    endif()
  endforeach()
  # A release is no debug, pre-release, patched or special build: windres
  # lists FILEFLAGS only where they are set.
  if(resources MATCHES "\n (FILEFLAGS [^\n]*)")
    string(APPEND failures "  version ${version}: should not be there: ${CMAKE_MATCH_1}\n")
  endif()

  # Italian (Italy), Unicode, the same in the string block's name and in
  # Translation: Explorer shows no details where they differ.
  set(hex4 "[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]")
  if(NOT resources MATCHES "BLOCK \"StringFileInfo\"[ \n]*BEGIN[ \n]*BLOCK \"(${hex4})(${hex4})\"")
    string(APPEND failures "  version ${version}: no string block\n")
  else()
    math(EXPR block_language "0x${CMAKE_MATCH_1}")
    math(EXPR block_code_page "0x${CMAKE_MATCH_2}")
    if(NOT resources MATCHES "VALUE \"Translation\", (0x[0-9A-Fa-f]+), ([0-9]+)")
      string(APPEND failures "  version ${version}: no Translation\n")
    else()
      math(EXPR language "${CMAKE_MATCH_1}")
      set(code_page "${CMAKE_MATCH_2}")
      if(NOT block_language EQUAL language OR NOT block_code_page EQUAL code_page)
        string(APPEND failures "  version ${version}: the string block (${block_language}, ${block_code_page}) "
                               "and Translation (${language}, ${code_page}) differ\n")
      endif()
      # 0x0410 is Italian (Italy), 1200 is UTF-16, as Windows keeps the strings.
      if(NOT language EQUAL 1040 OR NOT code_page EQUAL 1200)
        string(APPEND failures "  version ${version}: the language is ${language}, code page ${code_page}; "
                               "Italian (1040) and 1200 expected\n")
      endif()
    endif()
  endif()

  string(REGEX MATCHALL "RT_MANIFEST" manifests "${resources}")
  list(LENGTH manifests manifest_count)
  if(NOT manifest_count EQUAL 1)
    string(APPEND failures "  version ${version}: ${manifest_count} manifests, where Windows reads one\n")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND "${WINDRES}" -i "${PROGRAM}" -O rc OUTPUT_VARIABLE resources COMMAND_ERROR_IS_FATAL ANY)
check_version("${resources}" "${VERSION}")

# Windows will not start a program whose manifest is not well-formed XML: the
# manifest as the program carries it, from windres's listing of its lines.
if(XMLLINT)
  string(REGEX MATCH "RT_MANIFEST \\*/\nBEGIN\n(.*)\nEND" block "${resources}")
  set(manifest "")
  string(REPLACE "\n" ";" lines "${CMAKE_MATCH_1}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^ *\"(.*)\"$" "\\1" line "${line}")
    string(REPLACE "\"\"" "\"" line "${line}")
    string(REPLACE "\\n" "\n" line "${line}")
    string(APPEND manifest "${line}")
  endforeach()
  set(manifest_file "${CMAKE_CURRENT_BINARY_DIR}/resources/manifest.xml")
  file(WRITE "${manifest_file}" "${manifest}")
  execute_process(COMMAND "${XMLLINT}" --noout "${manifest_file}" RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    string(APPEND failures "  the manifest is not well-formed XML:\n${errors}")
  endif()
endif()

# The template at a version whose parts all differ.
set(PROJECT_NAME elaborazioni)
set(PROJECT_VERSION 1.2.3)
set(PROJECT_VERSION_MAJOR 1)
set(PROJECT_VERSION_MINOR 2)
set(PROJECT_VERSION_PATCH 3)
set(ELABORAZIONI_COPYRIGHT_HOLDER "${HOLDER}")
set(ELABORAZIONI_COPYRIGHT "${COPYRIGHT}")
set(ELABORAZIONI_FILE_DESCRIPTION "${DESCRIPTION}")
set(elaborazioni_manifest_resource "1 24 \"${MANIFEST}\"")
set(template_rc "${CMAKE_CURRENT_BINARY_DIR}/resources/elaborazioni-1.2.3.rc")
configure_file("${TEMPLATE}" "${template_rc}" @ONLY)
execute_process(COMMAND "${WINDRES}" -i "${template_rc}" -O rc OUTPUT_VARIABLE template_resources
                COMMAND_ERROR_IS_FATAL ANY)
check_version("${template_resources}" 1.2.3)

if(failures)
  message(FATAL_ERROR "${PROGRAM}: resources differ from what they should be:\n${failures}")
endif()

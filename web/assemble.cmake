# Puts the web page together in PAGE: the page's own files from SOURCE (its
# index.html naming the folder of the ZIP, ELABORAZIONI_WEB_FOLDER), the
# JavaScript it uses from MODULES (an npm ci of package-lock.json), PROGRAM
# (the module the suite runs), and THIRD-PARTY-NOTICES.txt from LICENSE, the
# packages' licences and LIBRARIES (<package>=<copyright file>, separated
# by "|").

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${PAGE}")
file(MAKE_DIRECTORY "${PAGE}/browser_wasi_shim")
file(COPY "${SOURCE}/main.js" DESTINATION "${PAGE}")
file(GLOB shim "${MODULES}/@bjorn3/browser_wasi_shim/dist/*.js")
file(COPY ${shim} DESTINATION "${PAGE}/browser_wasi_shim")
# The page names the folder users serve, ELABORAZIONI_WEB_FOLDER, and
# preloads every module it holds and the program.
set(ELABORAZIONI_PRELOADS "<link rel=\"modulepreload\" href=\"main.js\">")
foreach(file IN LISTS shim)
  get_filename_component(name "${file}" NAME)
  string(APPEND ELABORAZIONI_PRELOADS "\n  <link rel=\"modulepreload\" href=\"browser_wasi_shim/${name}\">")
endforeach()
string(APPEND ELABORAZIONI_PRELOADS "\n  <link rel=\"preload\" href=\"elaborazioni.wasm\" as=\"fetch\" crossorigin>")
configure_file("${SOURCE}/index.html" "${PAGE}/index.html" @ONLY)
file(COPY_FILE "${PROGRAM}" "${PAGE}/elaborazioni.wasm")

file(READ "${LICENSE}" text)
set(notices "elaborazioni\n\n${text}\n")
# The npm packages the page ships: its package.json's dependencies.
file(READ "${SOURCE}/package.json" json)
string(JSON count LENGTH "${json}" dependencies)
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  string(JSON package MEMBER "${json}" dependencies ${index})
  file(READ "${MODULES}/${package}/package.json" manifest)
  string(JSON version GET "${manifest}" version)
  string(JSON licence GET "${manifest}" license)
  string(APPEND notices "\n---\n\n${package} ${version} (npm), ${licence}:\n")
  file(GLOB licences "${MODULES}/${package}/LICENSE*")
  foreach(file IN LISTS licences)
    file(READ "${file}" text)
    string(APPEND notices "\n${text}")
  endforeach()
endforeach()
string(REPLACE "|" ";" LIBRARIES "${LIBRARIES}")
foreach(library IN LISTS LIBRARIES)
  string(REGEX MATCH "^([^=]*)=(.*)$" _ "${library}")
  file(READ "${CMAKE_MATCH_2}" text)
  string(APPEND notices "\n---\n\n${CMAKE_MATCH_1} (Debian), in elaborazioni.wasm:\n\n${text}")
endforeach()
file(WRITE "${PAGE}/THIRD-PARTY-NOTICES.txt" "${notices}")

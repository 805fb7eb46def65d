# Run by CPack before it builds each package (CPACK_PRE_BUILD_SCRIPTS). For
# the Debian package it lays out the documentation as Debian does: manual
# page and changelog compressed with `gzip -9n` (no name, no timestamp, so
# the package is reproducible), the licence as debian/copyright, and the
# lintian overrides.

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

find_program(GZIP gzip REQUIRED)
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(docdir "${root}/${CPACK_ELABORAZIONI_DOCDIR}")

# file(INSTALL) would put DESTDIR, which CPack sets, in front of the paths.
function(place source destination)
  if(source MATCHES "\\.gz$")
    message(FATAL_ERROR "${source} is compressed already")
  endif()
  if(destination MATCHES "\\.gz$")
    execute_process(COMMAND "${GZIP}" -9n -c "${source}" OUTPUT_FILE "${destination}"
                    COMMAND_ERROR_IS_FATAL ANY)
  else()
    file(COPY_FILE "${source}" "${destination}")
  endif()
  file(CHMOD "${destination}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

set(manual "${root}/${CPACK_ELABORAZIONI_MANDIR}/man1/elaborazioni.1")
place("${manual}" "${manual}.gz")
file(REMOVE "${manual}")

# debian/copyright holds the licence.
file(REMOVE "${docdir}/LICENSE")
place("${CPACK_ELABORAZIONI_COPYRIGHT}" "${docdir}/copyright")
place("${CPACK_ELABORAZIONI_CHANGELOG}" "${docdir}/changelog.gz")

set(overrides "${root}/share/lintian/overrides")
file(MAKE_DIRECTORY "${overrides}")
place("${CPACK_ELABORAZIONI_LINTIAN_OVERRIDES}" "${overrides}/elaborazioni")

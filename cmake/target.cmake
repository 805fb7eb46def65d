# The cache variables through which a target's preset (generated from
# release.json into cmake/presets/targets.json) gives its build what it
# needs. The toolchains read them; each is empty in a build without one.

set(ELABORAZIONI_TARGET "" CACHE STRING "The target of release.json this build is for, e.g. arm64")
set(ELABORAZIONI_TRIPLET "" CACHE STRING "The target's GNU triplet")
set(ELABORAZIONI_EMULATOR "" CACHE STRING "What runs its programs elsewhere: qemu-NAME, wine or node")
set(ELABORAZIONI_CPU "" CACHE STRING "The processor model qemu runs the tests on, the target's oldest")
set(ELABORAZIONI_LIBC "" CACHE STRING
    "RELEASE:KIND, what the program links on each Debian release: host, multiarch (Debian's own) or cross")
set(ELABORAZIONI_PACKAGES "" CACHE STRING "Debian's packages that build the target (@gcc@, @clang@: versions)")
set(ELABORAZIONI_PACKAGE_FOLDER "" CACHE STRING "The folder that the target's archive holds (@version@: the version)")
set(ELABORAZIONI_GCC_VERSIONS "" CACHE STRING "RELEASE:VERSION, the GCC of each Debian release")
set(ELABORAZIONI_CLANG_VERSIONS "" CACHE STRING "RELEASE:VERSION, the clang of each Debian release")
set(ELABORAZIONI_LIBCXX "" CACHE STRING "Debian's architecture whose libc++ the program links, if any")
set(ELABORAZIONI_LIBCXX_ROOT "" CACHE PATH "Debian's libc++-N-dev for another architecture, unpacked here")

# elaborazioni_debian_release(<out>): this machine's Debian release, or ""
# on another system.
function(elaborazioni_debian_release out)
  set(release "")
  if(EXISTS /etc/os-release)
    file(STRINGS /etc/os-release id REGEX "^ID=")
    file(STRINGS /etc/os-release version REGEX "^VERSION_ID=")
    if(id MATCHES "^ID=\"?debian\"?$" AND version MATCHES "^VERSION_ID=\"?([0-9]+)")
      set(release "${CMAKE_MATCH_1}")
    endif()
  endif()
  set(${out} "${release}" PARENT_SCOPE)
endfunction()

# elaborazioni_for_this_release(<out> <pairs>): the value that the list of
# RELEASE:VALUE pairs gives this Debian release, or "".
function(elaborazioni_for_this_release out pairs)
  elaborazioni_debian_release(release)
  set(value "")
  foreach(pair IN LISTS pairs)
    if(release AND pair MATCHES "^${release}:(.+)$")
      set(value "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# elaborazioni_compiler_version(<out> <gcc|clang>): that compiler's version
# on this Debian release, or "" where the preset names none.
function(elaborazioni_compiler_version out compiler)
  string(TOUPPER "${compiler}" name)
  elaborazioni_for_this_release(version "${ELABORAZIONI_${name}_VERSIONS}")
  set(${out} "${version}" PARENT_SCOPE)
endfunction()

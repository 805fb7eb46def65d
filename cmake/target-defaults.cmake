# elaborazioni_target_defaults(<target>): C++20, the warnings
# (cmake/warnings.cmake) and the hardening flags (cmake/hardening.cmake),
# for each of the project's own targets.
include(${CMAKE_CURRENT_LIST_DIR}/hardening.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/warnings.cmake)

function(elaborazioni_target_defaults target)
  target_compile_features(${target} PRIVATE cxx_std_20)
  elaborazioni_warnings(${target})
  target_compile_options(${target} PRIVATE ${elaborazioni_hardening_compile})
  target_link_options(${target} PRIVATE ${elaborazioni_hardening_link})
endfunction()

# A WebAssembly build installs its web page, which holds the program
# (web/CMakeLists.txt).
if(NOT CMAKE_SYSTEM_NAME STREQUAL "WASI")
  install(TARGETS elaborazioni RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# On Windows and in the web page the README and the licence sit at the top
# of the folder a user unpacks.
if(WIN32 OR CMAKE_SYSTEM_NAME STREQUAL "WASI")
  install(FILES README.md LICENSE DESTINATION .)
else()
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

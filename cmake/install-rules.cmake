install(TARGETS elaborazioni RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# On Windows the README and the licence sit at the top of the folder a user
# unpacks.
if(WIN32)
  install(FILES README.md LICENSE DESTINATION .)
else()
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

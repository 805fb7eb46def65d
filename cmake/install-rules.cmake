include(GNUInstallDirs)

install(TARGETS elaborazioni RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# On Windows the README sits at the top of the folder a user unpacks.
if(WIN32)
  install(FILES README.md DESTINATION .)
else()
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# Run by CPack on its staging tree: Debian ships manual pages and the
# changelog compressed.
file(GLOB_RECURSE staged_files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(staged IN LISTS staged_files)
  if(staged MATCHES "/man1/[^/]+\\.1$" OR staged MATCHES "/doc/tolvane(-survey|-frame-counter)?/changelog$")
    execute_process(COMMAND gzip -9n "${staged}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()

# Window tests of Brannic, each under a private X server.
target_link_libraries(${target} PRIVATE Korrin::Viewer)
if(TARGET Brannic)
  add_dependencies(${target} Brannic)
  target_compile_definitions(${target} PRIVATE BRANNIC_EXE="$<TARGET_FILE:Brannic>")
else()
  target_compile_definitions(${target} PRIVATE BRANNIC_EXE="")
endif()

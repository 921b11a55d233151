# Window tests of Quarrow, each under a private X server.
target_link_libraries(${target} PRIVATE Korrin::Viewer)
if(TARGET Quarrow)
  add_dependencies(${target} Quarrow)
  target_compile_definitions(${target} PRIVATE QUARROW_EXE="$<TARGET_FILE:Quarrow>")
else()
  target_compile_definitions(${target} PRIVATE QUARROW_EXE="")
endif()

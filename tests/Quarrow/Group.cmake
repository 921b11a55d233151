# The viewer's own headers live in its program folder.
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(${target} PRIVATE Korrin::Viewer)
if(TARGET Quarrow)
  add_dependencies(${target} Quarrow)
  target_compile_definitions(${target} PRIVATE QUARROW_EXE="$<TARGET_FILE:Quarrow>")
else()
  target_compile_definitions(${target} PRIVATE QUARROW_EXE="")
endif()

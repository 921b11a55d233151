# The viewer's own headers live in its program folder.
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(${target} PRIVATE Korrin::Viewer)
if(TARGET Brannic)
  add_dependencies(${target} Brannic)
  target_compile_definitions(${target} PRIVATE BRANNIC_EXE="$<TARGET_FILE:Brannic>")
else()
  target_compile_definitions(${target} PRIVATE BRANNIC_EXE="")
endif()

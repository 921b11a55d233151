# Window tests of Brannic, each under a private X server.
target_link_libraries(${target} PRIVATE Korrin::Viewer)
add_dependencies(${target} Brannic)
target_compile_definitions(${target} PRIVATE BRANNIC_EXE="$<TARGET_FILE:Brannic>")

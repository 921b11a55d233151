# The viewer's own headers live in its program folder.
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(${target} PRIVATE Korrin::Viewer)

# The viewer's set-up and sampling live beside its program (Quarrow/*.h); the program tests run it.
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(${target} PRIVATE Korrin::Viewer)
korrin_test_programs(${target} PROGRAMS Quarrow)

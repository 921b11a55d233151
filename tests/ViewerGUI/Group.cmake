# Window tests of the framework, run against the small test viewer under a private X server each.
target_link_libraries(${target} PRIVATE Korrin::Viewer)
add_dependencies(${target} KorrinTestViewer)
target_compile_definitions(${target} PRIVATE KORRIN_TEST_VIEWER="$<TARGET_FILE:KorrinTestViewer>")
# The viewers' load when idle and when busy (IdleTest.cpp).
korrin_test_programs(${target} PROGRAMS Vorlesk Quarrow Brannic)

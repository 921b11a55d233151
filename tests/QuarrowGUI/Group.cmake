# Quarrow in a real window, one private X server per test (tests/GuiHarness).
target_link_libraries(${target} PRIVATE Korrin::Viewer)
korrin_test_programs(${target} PROGRAMS Quarrow)

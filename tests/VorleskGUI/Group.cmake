# The geodesic viewer in a real window, one private X server per test (tests/GuiHarness).
target_include_directories(KorrinVorleskGUITests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(KorrinVorleskGUITests PRIVATE Korrin::Viewer)
korrin_test_programs(KorrinVorleskGUITests PROGRAMS Vorlesk)

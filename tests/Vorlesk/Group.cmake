# The geodesic viewer's numerical parts live beside its program (Vorlesk/*.h); the program tests run it.
target_include_directories(KorrinVorleskTests PRIVATE ${PROJECT_SOURCE_DIR})
korrin_test_programs(KorrinVorleskTests PROGRAMS Vorlesk)

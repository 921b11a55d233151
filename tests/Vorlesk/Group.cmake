# The geodesic viewer's numerical parts live beside its program (Vorlesk/*.h).
target_include_directories(KorrinVorleskTests PRIVATE ${PROJECT_SOURCE_DIR})

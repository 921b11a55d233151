# The geodesic viewer's numerical parts live beside its program (Vorlesk/*.h).
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})

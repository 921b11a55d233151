# The geodesic viewer's numerical parts live beside its program (Vorlesk/*.h); the program tests run it.
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
if(TARGET Vorlesk)
  add_dependencies(${target} Vorlesk)
  target_compile_definitions(${target} PRIVATE VORLESK_EXE="$<TARGET_FILE:Vorlesk>")
else()
  target_compile_definitions(${target} PRIVATE VORLESK_EXE="")
endif()

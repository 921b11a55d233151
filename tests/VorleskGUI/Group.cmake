# The geodesic viewer in a real window, one private X server per test (tests/GuiHarness).
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(${target} PRIVATE Korrin::Viewer)
if(TARGET Vorlesk)
  add_dependencies(${target} Vorlesk)
  target_compile_definitions(${target} PRIVATE VORLESK_EXE="$<TARGET_FILE:Vorlesk>")
else()
  target_compile_definitions(${target} PRIVATE VORLESK_EXE="")
endif()

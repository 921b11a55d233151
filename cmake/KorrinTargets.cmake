# Helpers for the project's own targets: warnings, programs and the program paths of the end-to-end tests.

# Warnings for the project's own targets only (programs, tests, benchmarks, fuzzers); consumers of the
# interface targets get none of them. With KORRIN_WERROR they are errors. Imported targets (Eigen,
# GoogleTest, CHOLMOD) count as system headers and stay quiet.
add_library(korrin_warnings INTERFACE)
target_compile_options(korrin_warnings INTERFACE -Wall -Wextra -Wshadow -Wpedantic $<$<BOOL:${KORRIN_WERROR}>:-Werror>)
function(korrin_target_warnings target)
  target_link_libraries(${target} PRIVATE korrin_warnings)
endfunction()

# korrin_add_program(NAME [VIEWER])
# Registers the program NAME, whose sources are the .cpp files of the folder NAME/, and builds it as the
# executable NAME linked to Korrin::Korrin (Korrin::Viewer for a VIEWER program), part of the target
# KorrinBatchPrograms (KorrinViewers for a VIEWER program). A registered program is
# skipped when KORRIN_BUILD_PROGRAMS is off, when a VIEWER program meets KORRIN_BUILD_VIEWERS off, or when
# its folder has no sources yet; the end-to-end tests then get an empty path for it and skip its tests.
function(korrin_add_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "VIEWER" "" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "korrin_add_program(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set_property(GLOBAL APPEND PROPERTY KORRIN_PROGRAMS ${name})
  if(NOT KORRIN_BUILD_PROGRAMS OR (arg_VIEWER AND NOT KORRIN_BUILD_VIEWERS))
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${name}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${name})
  # A program's own headers are included as "NAME/Header.h".
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(arg_VIEWER)
    target_link_libraries(${name} PRIVATE Korrin::Viewer)
  else()
    target_link_libraries(${name} PRIVATE Korrin::Korrin)
  endif()
  korrin_target_warnings(${name})
  if(arg_VIEWER)
    add_dependencies(KorrinViewers ${name})
  else()
    add_dependencies(KorrinBatchPrograms ${name})
  endif()
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# korrin_test_programs(TARGET [PROGRAMS name...])
# Makes the test executable TARGET depend on the registered programs it runs (all of them, or those named
# after PROGRAMS) and passes each path as the compile definition <NAME>_EXE (upper case): an empty path for
# a program that is not built, whose tests then skip.
function(korrin_test_programs target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PROGRAMS")
  if(arg_PROGRAMS)
    set(programs ${arg_PROGRAMS})
  else()
    get_property(programs GLOBAL PROPERTY KORRIN_PROGRAMS)
  endif()
  foreach(program ${programs})
    string(TOUPPER ${program} PROGRAM)
    if(TARGET ${program})
      add_dependencies(${target} ${program})
      target_compile_definitions(${target} PRIVATE ${PROGRAM}_EXE="$<TARGET_FILE:${program}>")
    else()
      target_compile_definitions(${target} PRIVATE ${PROGRAM}_EXE="")
    endif()
  endforeach()
endfunction()

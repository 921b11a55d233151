# End-to-end tests of the programs: the test executable depends on the programs it runs and gets their
# paths as compile definitions (an empty path skips that program's tests).
foreach(program Carvish Mirrast Lumbrel Tolvane)
  string(TOUPPER ${program} PROGRAM)
  if(TARGET ${program})
    add_dependencies(${target} ${program})
    target_compile_definitions(${target} PRIVATE ${PROGRAM}_EXE="$<TARGET_FILE:${program}>")
  else()
    target_compile_definitions(${target} PRIVATE ${PROGRAM}_EXE="")
  endif()
endforeach()

# End-to-end tests of the programs: the test executable depends on the programs it runs and gets their
# paths as compile definitions (an empty path skips that program's tests).
korrin_test_programs(KorrinProgramsTests PROGRAMS Carvish Mirrast Lumbrel Tolvane)

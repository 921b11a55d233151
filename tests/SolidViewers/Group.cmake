# The viewers' own headers live in their program folders.
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})

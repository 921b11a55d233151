# Installs the configured build into a private prefix, moves the installation to another folder, and builds
# examples/FindKorrin against the moved copy, as another project would: find_package(Korrin) and
# Korrin::Korrin from the installed headers only. The package must not name the build machine's paths: its
# dependencies (CHOLMOD among them) are found again where it is used.
#   -DBINARY_DIR=<this build> -DSOURCE_DIR=<the sources> -DWORK_DIR=<scratch folder>
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${WORK_DIR}/prefix
                RESULT_VARIABLE result OUTPUT_QUIET)
if(result)
  message(FATAL_ERROR "install failed: ${result}")
endif()
file(RENAME ${WORK_DIR}/prefix ${WORK_DIR}/moved)
file(GLOB_RECURSE package_files ${WORK_DIR}/moved/*.cmake)
foreach(package_file ${package_files})
  file(READ ${package_file} text)
  foreach(path ${WORK_DIR}/prefix ${BINARY_DIR} ${SOURCE_DIR} libcholmod)
    string(FIND "${text}" "${path}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${package_file} names ${path}: the installation cannot be moved")
    endif()
  endforeach()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/FindKorrin -B ${WORK_DIR}/build
                        -DCMAKE_PREFIX_PATH=${WORK_DIR}/moved -DCMAKE_BUILD_TYPE=Release
                RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "configuring the example failed: ${result}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "building the example failed: ${result}")
endif()
execute_process(COMMAND ${WORK_DIR}/build/LevelSizes RESULT_VARIABLE result OUTPUT_VARIABLE output)
message("${output}")
if(result OR NOT output MATCHES "top-level mass matrix")
  message(FATAL_ERROR "the example did not run: ${result}")
endif()
# The example must have taken the moved installation, not the source tree.
file(READ ${WORK_DIR}/build/CMakeCache.txt cache)
if(NOT cache MATCHES "Korrin_DIR:PATH=${WORK_DIR}/moved")
  message(FATAL_ERROR "the example did not find the moved package")
endif()

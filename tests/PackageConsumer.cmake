# Installs the configured build into a private prefix and builds examples/FindKorrin against it, as another
# project would: find_package(Korrin) and Korrin::Korrin from the installed headers only.
#   -DBINARY_DIR=<this build> -DSOURCE_DIR=<the sources> -DWORK_DIR=<scratch folder>
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${WORK_DIR}/prefix
                RESULT_VARIABLE result OUTPUT_QUIET)
if(result)
  message(FATAL_ERROR "install failed: ${result}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/FindKorrin -B ${WORK_DIR}/build
                        -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix -DCMAKE_BUILD_TYPE=Release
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
# The example must have taken the installed headers, not the source tree.
file(READ ${WORK_DIR}/build/CMakeCache.txt cache)
if(NOT cache MATCHES "Korrin_DIR:PATH=${WORK_DIR}/prefix")
  message(FATAL_ERROR "the example did not find the installed package")
endif()

# Finds CHOLMOD (SuiteSparse), which ships no CMake or pkg-config file on Debian, and defines the imported
# target CHOLMOD::CHOLMOD (its headers count as system headers; the library brings AMD, COLAMD, METIS,
# BLAS and LAPACK along; SuiteSparse_config, whose allocation functions Korrin sets, is linked by name).
# Installed beside KorrinConfig.cmake, so an installed Korrin finds it again on the machine where it is
# used, wherever the installation was moved.
#   CHOLMOD_INCLUDE_DIR, CHOLMOD_LIBRARY, SUITESPARSECONFIG_LIBRARY  cache entries, settable by hand
#   CHOLMOD_FOUND                        set by find_package_handle_standard_args
find_path(CHOLMOD_INCLUDE_DIR cholmod.h PATH_SUFFIXES suitesparse)
find_library(CHOLMOD_LIBRARY cholmod)
find_library(SUITESPARSECONFIG_LIBRARY suitesparseconfig)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(CHOLMOD REQUIRED_VARS CHOLMOD_LIBRARY SUITESPARSECONFIG_LIBRARY CHOLMOD_INCLUDE_DIR)
mark_as_advanced(CHOLMOD_INCLUDE_DIR CHOLMOD_LIBRARY SUITESPARSECONFIG_LIBRARY)
if(CHOLMOD_FOUND AND NOT TARGET CHOLMOD::CHOLMOD)
  add_library(CHOLMOD::CHOLMOD UNKNOWN IMPORTED)
  set_target_properties(CHOLMOD::CHOLMOD PROPERTIES IMPORTED_LOCATION "${CHOLMOD_LIBRARY}"
                                                    INTERFACE_INCLUDE_DIRECTORIES "${CHOLMOD_INCLUDE_DIR}"
                                                    INTERFACE_LINK_LIBRARIES "${SUITESPARSECONFIG_LIBRARY}")
endif()

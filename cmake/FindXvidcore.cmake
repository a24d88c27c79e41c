# xvidcore ships no pkg-config file: find its header and library and offer the imported target Xvidcore::Xvidcore.
find_path(Xvidcore_INCLUDE_DIR xvid.h)
find_library(Xvidcore_LIBRARY NAMES xvidcore)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Xvidcore REQUIRED_VARS Xvidcore_LIBRARY Xvidcore_INCLUDE_DIR)

if(Xvidcore_FOUND AND NOT TARGET Xvidcore::Xvidcore)
  add_library(Xvidcore::Xvidcore UNKNOWN IMPORTED)
  set_target_properties(Xvidcore::Xvidcore PROPERTIES IMPORTED_LOCATION "${Xvidcore_LIBRARY}"
                                                      INTERFACE_INCLUDE_DIRECTORIES "${Xvidcore_INCLUDE_DIR}")
endif()
mark_as_advanced(Xvidcore_INCLUDE_DIR Xvidcore_LIBRARY)

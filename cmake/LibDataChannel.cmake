# WebRTC data channels for p2p/: built once per build tree from the release source kept beside
# the repository (Debian 12 does not package it). Data channels only: media and the library's
# own WebSocket are left out (our WebSocket client is in p2p/). OpenSSL is the system one.
#
# The library is built without our sanitizer flags: it is not our code, and an uninstrumented
# shared library still has its allocations checked by ASan's interceptors.
include(ExternalProject)

set(_ldc_name libdatachannel-0.24.5.tar.gz)
set(_ldc_default "")
foreach(_d ${CMAKE_SOURCE_DIR}/../shared/vendor ${CMAKE_SOURCE_DIR}/../../shared/vendor)
  if(NOT _ldc_default AND EXISTS ${_d}/${_ldc_name})
    get_filename_component(_ldc_default ${_d}/${_ldc_name} ABSOLUTE)
  endif()
endforeach()
set(MARLUNE_LIBDATACHANNEL_TARBALL "${_ldc_default}" CACHE FILEPATH
  "Release tarball of libdatachannel 0.24.5")
if(NOT EXISTS "${MARLUNE_LIBDATACHANNEL_TARBALL}")
  message(FATAL_ERROR "libdatachannel source not found: set MARLUNE_LIBDATACHANNEL_TARBALL to "
    "the path of ${_ldc_name} (kept in shared/vendor beside the repository)")
endif()
# 0 leaves the parallelism to the inner build tool.
set(MARLUNE_EXTERNAL_JOBS 0 CACHE STRING "Parallel jobs of the third-party builds (0: default)")

# Every tree built with the same compiler builds the library the same way, so a tree may take
# the one another tree installed instead of spending minutes building it again.
set(MARLUNE_LIBDATACHANNEL_PREBUILT "" CACHE PATH
  "Install folder of libdatachannel built by another tree with the same compiler (empty: build it)")

set(_ldc_prefix ${CMAKE_BINARY_DIR}/_deps/libdatachannel)
set(_ldc_install ${_ldc_prefix}/install)
if(MARLUNE_LIBDATACHANNEL_PREBUILT)
  set(_ldc_install ${MARLUNE_LIBDATACHANNEL_PREBUILT})
endif()
set(_ldc_lib ${_ldc_install}/lib/${CMAKE_SHARED_LIBRARY_PREFIX}datachannel${CMAKE_SHARED_LIBRARY_SUFFIX})
set(_ldc_build_cmd ${CMAKE_COMMAND} --build <BINARY_DIR>)
if(MARLUNE_EXTERNAL_JOBS GREATER 0)
  list(APPEND _ldc_build_cmd -j ${MARLUNE_EXTERNAL_JOBS})
endif()
set(_ldc_args
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX=${_ldc_install}
  -DCMAKE_INSTALL_LIBDIR=lib
  -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
  -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
  -DBUILD_SHARED_LIBS=ON
  -DNO_MEDIA=ON -DNO_WEBSOCKET=ON -DNO_EXAMPLES=ON -DNO_TESTS=ON
  -DUSE_GNUTLS=OFF -DUSE_MBEDTLS=OFF -DUSE_NICE=OFF)
foreach(_v CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER)
  if(${_v})
    list(APPEND _ldc_args -D${_v}=${${_v}})
  endif()
endforeach()

if(MARLUNE_LIBDATACHANNEL_PREBUILT)
  if(NOT EXISTS ${_ldc_lib} OR NOT EXISTS ${_ldc_install}/include/rtc/rtc.hpp)
    message(FATAL_ERROR "MARLUNE_LIBDATACHANNEL_PREBUILT: no libdatachannel in ${_ldc_install}")
  endif()
else()
  ExternalProject_Add(libdatachannel_ext
    URL ${MARLUNE_LIBDATACHANNEL_TARBALL}
    URL_HASH SHA256=09f04121b825e27faa174c1aac4c8d79c2698eeccf73f90918786e757fa5d7d6
    DOWNLOAD_EXTRACT_TIMESTAMP OFF
    PREFIX ${_ldc_prefix}
    CMAKE_GENERATOR ${CMAKE_GENERATOR}
    CMAKE_ARGS ${_ldc_args}
    BUILD_COMMAND ${_ldc_build_cmd}
    BUILD_BYPRODUCTS ${_ldc_lib}
    UPDATE_DISCONNECTED ON)
  # The include folder must exist when the targets that use it are configured.
  file(MAKE_DIRECTORY ${_ldc_install}/include)
endif()

add_library(marlune_datachannel SHARED IMPORTED GLOBAL)
set_target_properties(marlune_datachannel PROPERTIES
  IMPORTED_LOCATION ${_ldc_lib}
  INTERFACE_INCLUDE_DIRECTORIES ${_ldc_install}/include
  INTERFACE_COMPILE_DEFINITIONS "RTC_ENABLE_WEBSOCKET=0;RTC_ENABLE_MEDIA=0")
if(NOT MARLUNE_LIBDATACHANNEL_PREBUILT)
  add_dependencies(marlune_datachannel libdatachannel_ext)
endif()

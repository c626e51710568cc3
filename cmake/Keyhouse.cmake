# Shared build settings and helpers for every target of the project.

add_library(keyhouse_options INTERFACE)
target_compile_options(keyhouse_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow
  -Wnon-virtual-dtor -Wno-missing-field-initializers)
# GCC 12's optimiser reports overlapping copies inside its own std::string concatenation
# ("text" + str) that cannot happen; the check stays on for every other compiler.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(keyhouse_options INTERFACE -Wno-restrict)
endif()
# Debug sections make up most of a build tree (two configurations took 9 GB); compressed, the
# tree is a fraction of that and debuggers and symbolizers read it as before.
option(KEYHOUSE_COMPRESS_DEBUG_INFO "Compress the debug sections of objects and programs" ON)
if(KEYHOUSE_COMPRESS_DEBUG_INFO)
  include(CheckCXXCompilerFlag)
  include(CheckLinkerFlag)
  check_cxx_compiler_flag(-gz=zlib KEYHOUSE_HAS_GZ_COMPILE)
  check_linker_flag(CXX -gz=zlib KEYHOUSE_HAS_GZ_LINK)
  if(KEYHOUSE_HAS_GZ_COMPILE AND KEYHOUSE_HAS_GZ_LINK)
    target_compile_options(keyhouse_options INTERFACE -gz=zlib)
    target_link_options(keyhouse_options INTERFACE -gz=zlib)
  endif()
endif()
# "lines" keeps only what stack traces and sanitizer reports need (file and line); the test
# script builds so, since it builds the whole tree twice.
set(KEYHOUSE_DEBUG_INFO "full" CACHE STRING "Debug information in builds that have it: full or lines")
set_property(CACHE KEYHOUSE_DEBUG_INFO PROPERTY STRINGS full lines)
if(KEYHOUSE_DEBUG_INFO STREQUAL "lines")
  target_compile_options(keyhouse_options INTERFACE $<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
elseif(NOT KEYHOUSE_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "KEYHOUSE_DEBUG_INFO is full or lines, not '${KEYHOUSE_DEBUG_INFO}'")
endif()
if(KEYHOUSE_SANITIZE)
  target_compile_options(keyhouse_options INTERFACE -fsanitize=address,undefined
    -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # The dynamic-type check cannot see through the Debian libraries' shared_ptr control blocks
  # (built by another compiler) and reports calls into spdlog that are sound.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(keyhouse_options INTERFACE -fno-sanitize=vptr)
  endif()
  target_link_options(keyhouse_options INTERFACE -fsanitize=address,undefined)
endif()

# Recast and Detour ship without a CMake package on Debian.
function(keyhouse_find_recast)
  find_path(RECAST_INCLUDE_DIR Recast.h PATH_SUFFIXES recastnavigation REQUIRED)
  find_library(RECAST_LIBRARY Recast REQUIRED)
  find_library(DETOUR_LIBRARY Detour REQUIRED)
  find_library(DETOUR_CROWD_LIBRARY DetourCrowd REQUIRED)
  add_library(recast_detour INTERFACE)
  target_include_directories(recast_detour SYSTEM INTERFACE ${RECAST_INCLUDE_DIR})
  target_link_libraries(recast_detour INTERFACE ${DETOUR_CROWD_LIBRARY} ${DETOUR_LIBRARY}
    ${RECAST_LIBRARY})
endfunction()

# keyhouse_library(NAME DIR dir [DEPS targets...])
# A static library of every .cpp directly inside src/<dir>; headers are included as "<dir>/x.h".
function(keyhouse_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${ARG_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC keyhouse_options ${ARG_DEPS})
  else()
    # A library of headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE keyhouse_options ${ARG_DEPS})
  endif()
endfunction()

# keyhouse_test(NAME DIR dir DEPS targets...)
# One test program of every .cpp directly inside tests/<dir>.
function(keyhouse_test name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${ARG_DIR}/*.cpp)
  if(NOT sources)
    message(FATAL_ERROR "keyhouse_test(${name}): no test sources in tests/${ARG_DIR}")
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE keyhouse_options GTest::gtest GTest::gmock GTest::gtest_main
    ${ARG_DEPS})
  target_compile_definitions(${name} PRIVATE
    KEYHOUSE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTIES TIMEOUT 300)
endfunction()

# keyhouse_benchmark(NAME SOURCES files... DEPS targets...)
function(keyhouse_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(${name} PRIVATE keyhouse_options benchmark::benchmark ${ARG_DEPS})
endfunction()

# keyhouse_install_dirs()
# KEYHOUSE_INSTALL_DATADIR: where the programs' data is installed (share/keyhouse), and the
# interface library kh_install_dirs with the generated header keyhouse/install_dirs.h, which
# tells the code that looks for that data where the install rules put it.
macro(keyhouse_install_dirs)
  set(KEYHOUSE_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/keyhouse)
  file(RELATIVE_PATH KEYHOUSE_DATA_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR}
    ${CMAKE_INSTALL_FULL_DATADIR}/keyhouse)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/install_dirs.h.in
    ${PROJECT_BINARY_DIR}/generated/keyhouse/install_dirs.h @ONLY)
  add_library(kh_install_dirs INTERFACE)
  target_include_directories(kh_install_dirs INTERFACE ${PROJECT_BINARY_DIR}/generated)
endmacro()

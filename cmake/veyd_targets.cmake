# Target helpers: one library per source directory, one test program per library.
# Sources are found by glob so that adding a file needs no edit here.

# -Wrestrict is off: g++ 12 reports false overlaps inside std::string at -O3
# (clang has no such warning). Errors only with VEYD_WERROR (the test command
# sets it).
function(veyd_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
  if(VEYD_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Asio with coroutines is the slowest header set to compile: its users share one
# precompiled header (built once; each copy under the sanitizers is ~200 MB).
function(veyd_asio_pch target)
  if(NOT TARGET veyd_pch)
    add_library(veyd_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch_anchor.cpp)
    target_link_libraries(veyd_pch PRIVATE veyd_asio)
    target_precompile_headers(veyd_pch PRIVATE ${CMAKE_SOURCE_DIR}/cmake/asio_pch.hpp)
    veyd_warnings(veyd_pch)
  endif()
  target_precompile_headers(${target} REUSE_FROM veyd_pch)
endfunction()

# Under the sanitizers the layers are shared libraries: linked statically, every
# test program would carry its own copy of them, several hundred MB each (the
# sanitizers' per-check data), and the build would take many GB of disk.
if(VEYD_SANITIZE)
  set(VEYD_LIBRARY_KIND SHARED)
  # One precompiled header serves libraries and programs alike.
  add_compile_options(-fPIC)
else()
  set(VEYD_LIBRARY_KIND STATIC)
endif()

# veyd_library(NAME DIR [ASIO] [RECURSE] [EXCLUDE file...] DEPS dep...)
# A directory with no sources yet becomes an interface library, so that the
# layers above it can already name it.
function(veyd_library name dir)
  cmake_parse_arguments(A "ASIO;RECURSE" "" "DEPS;EXCLUDE" ${ARGN})
  if(A_RECURSE)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  endif()
  foreach(ex IN LISTS A_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_SOURCE_DIR}/${dir}/${ex})
  endforeach()
  if(srcs)
    add_library(${name} ${VEYD_LIBRARY_KIND} ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
    if(A_ASIO)
      target_link_libraries(${name} PUBLIC veyd_asio)
      veyd_asio_pch(${name})
    endif()
    veyd_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
    if(A_ASIO)
      target_link_libraries(${name} INTERFACE veyd_asio)
    endif()
  endif()
endfunction()

# Fakes and loopback helpers shared by the tests.
function(veyd_test_support dir)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  if(srcs)
    add_library(veyd_test_support STATIC ${srcs})
    target_link_libraries(veyd_test_support PUBLIC ${A_DEPS} veyd_asio GTest::gtest)
    veyd_asio_pch(veyd_test_support)
    veyd_warnings(veyd_test_support)
    target_include_directories(veyd_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  else()
    add_library(veyd_test_support INTERFACE)
    target_link_libraries(veyd_test_support INTERFACE ${A_DEPS})
    target_include_directories(veyd_test_support INTERFACE ${CMAKE_SOURCE_DIR}/tests)
  endif()
endfunction()

# veyd_tests(NAME DIR [ASIO] DEPS dep...): every *_test.cpp below DIR goes into
# one program NAME_tests; each GoogleTest case becomes one ctest test.
function(veyd_tests name dir)
  cmake_parse_arguments(A "ASIO" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name}_tests ${srcs})
  target_link_libraries(${name}_tests PRIVATE ${A_DEPS} veyd_test_support GTest::gtest GTest::gmock
                        GTest::gtest_main)
  target_include_directories(${name}_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name}_tests PRIVATE
    VEYD_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VEYD_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(A_ASIO)
    target_link_libraries(${name}_tests PRIVATE veyd_asio)
    veyd_asio_pch(${name}_tests)
  endif()
  veyd_warnings(${name}_tests)
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
endfunction()

# The fuzz build: every object carries libFuzzer's coverage instrumentation
# besides the sanitizers, so that the targets under fuzz/ see into the
# libraries. libFuzzer comes with clang only; another compiler ignores the
# option with a warning.
set(VEYD_FUZZ_ENABLED OFF)
if(VEYD_FUZZ)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(VEYD_FUZZ_ENABLED ON)
    # -O1 with line tables: quick enough to fuzz, quick to build, and stack
    # traces still name the lines.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined -O1 -gline-tables-only)
    add_link_options(-fsanitize=address,undefined)
    # g++ 12's std::stable_sort calls the library's own deprecated
    # get_temporary_buffer, which clang reports in our code under -Werror.
    add_compile_options(-Wno-deprecated-declarations)
  else()
    message(WARNING "VEYD_FUZZ needs clang (scripts/fuzz uses clang++-19); the fuzz targets are not built")
  endif()
endif()

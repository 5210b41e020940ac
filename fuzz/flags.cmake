# Compile flags of a fuzzing build: every library of the tree is instrumented for libFuzzer's
# coverage and built with AddressSanitizer and UndefinedBehaviorSanitizer; only the fuzz
# targets link libFuzzer's main (fuzz/CMakeLists.txt).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "PD_BUILD_FUZZ needs clang: configure a build folder of its own with "
                      "CC=clang CXX=clang++")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                    -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=address,undefined)

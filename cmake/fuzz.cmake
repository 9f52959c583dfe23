# The fuzz build (make fuzz): every package compiled by clang with the
# coverage hooks of libFuzzer, beside AddressSanitizer and UBSan (BD_SANITIZE);
# only the targets of tests/fuzz link libFuzzer's own main. GCC has no
# libFuzzer, so the build refuses any other compiler.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "BD_FUZZ needs clang; make fuzz configures it")
endif()
if(NOT BD_SANITIZE)
  message(FATAL_ERROR "BD_FUZZ goes with BD_SANITIZE=ON")
endif()
# Unoptimised by default: make fuzz in CI runs each target a few seconds, and
# -O0 halves the build; long runs by hand take -O1 (make fuzz FUZZ_OPT=-O1)
# for more inputs a second.
set(BD_FUZZ_OPT "-O0" CACHE STRING "Optimisation of the fuzz build")
add_compile_options(-fsanitize=fuzzer-no-link ${BD_FUZZ_OPT})
# clang in C++23 mode marks libstdc++'s std::get_temporary_buffer deprecated,
# and std::stable_sort, which the wallet calls, instantiates it inside the
# standard library's own headers: not a use of ours to change.
add_compile_options(-Wno-deprecated-declarations)

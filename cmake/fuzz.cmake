# The fuzz build: every package compiled by clang with the coverage hooks of
# libFuzzer, beside AddressSanitizer and UBSan (BD_SANITIZE); only the targets
# of tests/fuzz link libFuzzer's own main. make test builds so too, so that
# make fuzz reuses its objects: the hooks do nothing in a program without
# libFuzzer (the sanitizers' runtime defines them so). GCC has no libFuzzer, so
# the build refuses any other compiler.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "BD_FUZZ needs clang; make fuzz configures it")
endif()
if(NOT BD_SANITIZE)
  message(FATAL_ERROR "BD_FUZZ goes with BD_SANITIZE=ON")
endif()
# Unoptimised by default, as the tests are: make fuzz in CI runs each target
# a few seconds, and -O0 halves the build; long runs by hand take -O1 (make
# fuzz FUZZ_OPT=-O1, in a build of its own) for more inputs a second.
set(BD_FUZZ_OPT "-O0" CACHE STRING "Optimisation of the fuzz build")
add_compile_options(${BD_FUZZ_OPT})
# The coverage hooks go into the packages (bd_package) and the fuzz targets,
# the code that libFuzzer explores; the tests, their servers and the program
# are compiled without them.
set(BD_FUZZ_HOOKS -fsanitize=fuzzer-no-link)
# clang in C++23 mode marks libstdc++'s std::get_temporary_buffer deprecated,
# and std::stable_sort, which the wallet calls, instantiates it inside the
# standard library's own headers: not a use of ours to change.
add_compile_options(-Wno-deprecated-declarations)

# Static programs against musl instead of glibc, with Debian's musl-tools:
# the C library's headers and libc.a from musl, the C++ headers (templates
# and builtins only; nothing of libstdc++ is linked) from GCC's own.
set(musl_specs /usr/lib/x86_64-linux-musl/musl-gcc.specs)
execute_process(COMMAND g++ -dumpversion OUTPUT_VARIABLE gcc_version OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX MATCH "^[0-9]+" gcc_major "${gcc_version}")
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_CXX_FLAGS_INIT
  "-isystem /usr/include/c++/${gcc_major} -isystem /usr/include/x86_64-linux-gnu/c++/${gcc_major} -specs=${musl_specs} -include ${CMAKE_CURRENT_LIST_DIR}/musl/glibc_prereq.h")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

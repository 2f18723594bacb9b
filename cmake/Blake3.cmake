# BLAKE3: the reference C implementation that librust-blake3-dev installs, built from its
# installed place with the x86-64 assembly for every vector extension; blake3_dispatch.c picks
# the widest one the processor has at run time.
include_guard(GLOBAL)

file(GLOB _blake3_dirs LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
list(SORT _blake3_dirs COMPARE NATURAL ORDER DESCENDING)
list(GET _blake3_dirs 0 _blake3_newest)
set(CORVANITE_BLAKE3_DIR "${_blake3_newest}" CACHE PATH "Folder holding the BLAKE3 C sources (blake3.h)")
if(NOT EXISTS "${CORVANITE_BLAKE3_DIR}/blake3.h")
  message(FATAL_ERROR "BLAKE3 C sources not found (install librust-blake3-dev or set CORVANITE_BLAKE3_DIR)")
endif()
if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  message(FATAL_ERROR "the BLAKE3 build here expects x86-64, not ${CMAKE_SYSTEM_PROCESSOR}")
endif()

enable_language(ASM)

set(_b3 "${CORVANITE_BLAKE3_DIR}")
add_library(corvanite_blake3 STATIC
  ${_b3}/blake3.c
  ${_b3}/blake3_dispatch.c
  ${_b3}/blake3_portable.c
  ${_b3}/blake3_sse2_x86-64_unix.S
  ${_b3}/blake3_sse41_x86-64_unix.S
  ${_b3}/blake3_avx2_x86-64_unix.S
  ${_b3}/blake3_avx512_x86-64_unix.S)
target_include_directories(corvanite_blake3 SYSTEM PUBLIC ${_b3})
# Foreign code: no warnings-as-errors here; the hashing loop wants full optimisation.
target_compile_options(corvanite_blake3 PRIVATE $<$<COMPILE_LANGUAGE:C>:-O3 -w>)
set_target_properties(corvanite_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)

# Warnings are errors on every target of our own. GCC's -Wshadow and -Wconversion come clean on
# the tree (clang's -Wconversion is wider, so the libFuzzer build keeps to -Wall -Wextra).
function(corvanite_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror
    $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wshadow -Wconversion>)
endfunction()

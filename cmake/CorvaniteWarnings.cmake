# Warnings are errors on every target of our own.
function(corvanite_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

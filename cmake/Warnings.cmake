add_library(qelvarn_warnings INTERFACE)
target_compile_options(qelvarn_warnings INTERFACE -Wall -Wextra -Wpedantic -Wno-unused-parameter)

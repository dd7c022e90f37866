# Warnings as errors for the project's own targets (not for GoogleTest).
add_library(exdivesk_warnings INTERFACE)
target_compile_options(exdivesk_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Werror -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Woverloaded-virtual -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough)

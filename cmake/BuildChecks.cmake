# Compiler checks shared by every target: the warning set, warnings as errors on request,
# and sanitizer builds for developers and CI.

option(BOXWRIGHT_WERROR "Treat compiler warnings as errors (CI turns this on)" OFF)
set(BOXWRIGHT_SANITIZE "" CACHE STRING
  "Build with sanitizers: empty (none), address,undefined, or thread")
set_property(CACHE BOXWRIGHT_SANITIZE PROPERTY STRINGS "" "address,undefined" "thread")

# Linked by every target of the project, so that tests and benchmarks are held to the
# same warnings as the program.
add_library(boxwright_warnings INTERFACE)
target_compile_options(boxwright_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow)
if(BOXWRIGHT_WERROR)
  target_compile_options(boxwright_warnings INTERFACE -Werror)
endif()

# Sanitizers instrument every target (library, program, server, tests), so they are set
# for the whole build rather than per target.
set(BOXWRIGHT_SANITIZER_ENV "")
if(BOXWRIGHT_SANITIZE STREQUAL "address,undefined")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  set(BOXWRIGHT_SANITIZER_ENV
    "ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
    "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/sanitizers/lsan.supp:print_suppressions=0")
elseif(BOXWRIGHT_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  set(BOXWRIGHT_SANITIZER_ENV
    "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/tests/sanitizers/tsan.supp:print_suppressions=0")
elseif(NOT BOXWRIGHT_SANITIZE STREQUAL "")
  message(FATAL_ERROR "BOXWRIGHT_SANITIZE must be empty, address,undefined or thread (got '${BOXWRIGHT_SANITIZE}')")
endif()

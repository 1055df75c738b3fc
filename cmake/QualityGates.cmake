# Instrumented variants of the core. They build the core library, its tests
# and the headless executable only: the desktop shell links GTK and WebKit,
# which are not instrumented and would only slow these builds down.
#
#   -DVELLUM_SANITIZE=address  AddressSanitizer + UndefinedBehaviorSanitizer
#   -DVELLUM_SANITIZE=thread   ThreadSanitizer
#   -DVELLUM_FUZZ=ON           libFuzzer targets in fuzz/ (clang only)

set(VELLUM_SANITIZE "" CACHE STRING "Instrument the core and its tests: address (with undefined) or thread")
set_property(CACHE VELLUM_SANITIZE PROPERTY STRINGS "" address thread)
option(VELLUM_FUZZ "Build the libFuzzer targets in fuzz/ (needs clang)" OFF)

if((VELLUM_SANITIZE OR VELLUM_FUZZ) AND VELLUM_BUILD_GUI)
  message(FATAL_ERROR "Instrumented builds are headless: add -DVELLUM_BUILD_GUI=OFF")
endif()
if(VELLUM_SANITIZE AND VELLUM_FUZZ)
  message(FATAL_ERROR "VELLUM_FUZZ brings its own sanitizers; leave VELLUM_SANITIZE empty")
endif()

if(VELLUM_SANITIZE STREQUAL "address")
  # Any finding must stop the process, so that a test cannot pass over it.
  set(VELLUM_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(VELLUM_SANITIZE STREQUAL "thread")
  set(VELLUM_SANITIZER_FLAGS -fsanitize=thread)
elseif(VELLUM_SANITIZE)
  message(FATAL_ERROR "VELLUM_SANITIZE must be empty, address or thread (not '${VELLUM_SANITIZE}')")
endif()

if(VELLUM_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "libFuzzer needs clang; configure with CXX=clang++-19")
  endif()
  # Everything but the fuzz drivers gets coverage hooks without libFuzzer's
  # main(); the drivers add -fsanitize=fuzzer themselves.
  set(VELLUM_SANITIZER_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                             -fno-omit-frame-pointer)
endif()

if(VELLUM_SANITIZER_FLAGS)
  add_compile_options(${VELLUM_SANITIZER_FLAGS})
  add_link_options(${VELLUM_SANITIZER_FLAGS})
endif()

if (VELTRAMOND_FUZZ)
    if (NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message (FATAL_ERROR "VELTRAMOND_FUZZ needs clang: -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
    endif()
    if (NOT VELTRAMOND_SANITIZER STREQUAL "")
        message (FATAL_ERROR "VELTRAMOND_FUZZ brings its own sanitizers; leave VELTRAMOND_SANITIZER empty")
    endif()
    # Both checks everywhere, and any undefined behaviour stops the run as a
    # finding. Coverage instrumentation goes on the fuzzed code alone
    # (tests/fuzz).
    add_compile_options (-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options (-fsanitize=address,undefined)
elseif (VELTRAMOND_SANITIZER STREQUAL "address")
    add_compile_options (-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer)
    add_link_options (-fsanitize=address,undefined,float-cast-overflow)
elseif (VELTRAMOND_SANITIZER STREQUAL "thread")
    add_compile_options (-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options (-fsanitize=thread)
    # The fast A2 kernels' per-CPU variants are picked by ifunc resolvers that
    # run before the sanitizer's runtime is up; instrumented, they crash the
    # program at load. One variant is enough for a race check.
    add_compile_definitions (A2_FAST_NO_MULTIVERSION)
elseif (NOT VELTRAMOND_SANITIZER STREQUAL "")
    message (FATAL_ERROR "Unknown VELTRAMOND_SANITIZER '${VELTRAMOND_SANITIZER}' (address or thread)")
endif()

# Sanitizer builds are optimised; let JUCE's assertions still print there, so
# the test suites (which fail on "JUCE Assertion failure") catch them.
if (NOT VELTRAMOND_SANITIZER STREQUAL "")
    add_compile_definitions (JUCE_LOG_ASSERTIONS=1)
endif()

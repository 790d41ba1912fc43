# Warnings for our own targets. JUCE module sources compile inside the plug-in
# target too, so strict flags go on our own source files only.
set (VELTRAMOND_WARNING_FLAGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor)

# GCC 12 reports false dangling pointers in the framework's listener lists;
# clang has no such warning and would report the flag itself as unknown.
if (CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list (APPEND VELTRAMOND_WARNING_FLAGS -Wno-dangling-pointer)
endif()

function (veltramond_enable_warnings target)
    target_compile_options (${target} PRIVATE ${VELTRAMOND_WARNING_FLAGS})
endfunction()

# For targets that compile JUCE modules as well as our sources: the flags go on
# the listed files only.
function (veltramond_enable_warnings_on_sources)
    set_property (SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS ${VELTRAMOND_WARNING_FLAGS})
endfunction()

# The framework's VST3 client, built with one local patch
# (juce-vst3-client-state.patch, next to this file): the wrapper hands the
# whole component state to the plug-in, which checks every byte of it, the
# wrapper's own private data included, before anything reads it, and reads no
# more of a host's stream than the largest state the plug-in takes. Nothing
# else of the framework changes.
#
# Only the file the patch changes, VST3/juce_VST3_Wrapper.cpp, is copied into
# the build tree and patched at configure time; configuring fails if the patch
# no longer applies exactly. The copy is compiled in place of the module's
# juce_audio_plugin_client_VST3.cpp, which does nothing but include it. Every
# other file comes from the framework's own module: the wrapper includes its
# neighbours as "../utility/...", which an include directory on the copy
# resolves to the module's VST3 folder. So each header exists once, and no
# compiler has to take two copies of one header for the same file.
#
# Include after find_package (JUCE) and before juce_add_plugin.

set (veltramondClientPatch "${CMAKE_CURRENT_LIST_DIR}/juce-vst3-client-state.patch")
set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${veltramondClientPatch}")

get_target_property (veltramondClientSources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
set (veltramondClientSource "${veltramondClientSources}")
list (FILTER veltramondClientSource INCLUDE REGEX "/juce_audio_plugin_client_VST3\\.cpp$")
list (LENGTH veltramondClientSource veltramondClientSourceCount)

if (NOT veltramondClientSourceCount EQUAL 1)
    message (FATAL_ERROR "The framework's VST3 client target no longer lists juce_audio_plugin_client_VST3.cpp; "
                         "the patched wrapper cannot replace it.")
endif()

# The client source must still be the wrapper alone, so that compiling the
# patched wrapper in its place builds the same client.
file (STRINGS "${veltramondClientSource}" veltramondClientLines REGEX "^[ \t]*#")

if (NOT veltramondClientLines STREQUAL "#include \"VST3/juce_VST3_Wrapper.cpp\"")
    message (FATAL_ERROR "${veltramondClientSource} no longer only includes VST3/juce_VST3_Wrapper.cpp; "
                         "the patched wrapper cannot replace it.")
endif()

get_filename_component (veltramondClientModule "${veltramondClientSource}" DIRECTORY)
set (veltramondPatchedParent "${CMAKE_BINARY_DIR}/juce-patched")
set (veltramondPatchedModule "${veltramondPatchedParent}/juce_audio_plugin_client")
set (veltramondPatchedWrapper "${veltramondPatchedModule}/VST3/juce_VST3_Wrapper.cpp")

find_program (VELTRAMOND_PATCH_EXECUTABLE patch REQUIRED)

# Copied and patched again only when the patch, the framework's wrapper or
# this file changes, so that reconfiguring does not rebuild the client.
file (SHA256 "${veltramondClientPatch}" veltramondPatchHash)
file (SHA256 "${veltramondClientModule}/VST3/juce_VST3_Wrapper.cpp" veltramondWrapperHash)
file (SHA256 "${CMAKE_CURRENT_LIST_FILE}" veltramondLayoutHash)
set (veltramondPatchStamp "${veltramondPatchHash} ${veltramondWrapperHash} ${veltramondLayoutHash}")
set (veltramondStampFile "${veltramondPatchedParent}/patch.stamp")

if (EXISTS "${veltramondStampFile}")
    file (READ "${veltramondStampFile}" veltramondOldStamp)
else()
    set (veltramondOldStamp "")
endif()

if (NOT veltramondOldStamp STREQUAL veltramondPatchStamp)
    file (REMOVE_RECURSE "${veltramondPatchedParent}")
    file (MAKE_DIRECTORY "${veltramondPatchedModule}")
    file (COPY "${veltramondClientModule}/VST3/juce_VST3_Wrapper.cpp" DESTINATION "${veltramondPatchedModule}/VST3")

    foreach (veltramondPatchStep --dry-run "")
        execute_process (
            COMMAND "${VELTRAMOND_PATCH_EXECUTABLE}" ${veltramondPatchStep} --forward --batch --fuzz=0 -p1
                    -d "${veltramondPatchedModule}" -i "${veltramondClientPatch}"
            RESULT_VARIABLE veltramondPatchResult
            OUTPUT_VARIABLE veltramondPatchOutput
            ERROR_VARIABLE veltramondPatchOutput)

        if (NOT veltramondPatchResult EQUAL 0)
            file (REMOVE_RECURSE "${veltramondPatchedParent}")
            message (FATAL_ERROR "The local patch of the framework's VST3 client no longer applies to "
                                 "${veltramondClientModule}:\n${veltramondPatchOutput}")
        endif()
    endforeach()

    file (WRITE "${veltramondStampFile}" "${veltramondPatchStamp}")
endif()

# The patched wrapper in place of the client source; its "../utility/..."
# includes reach the framework's module through its VST3 folder.
list (FIND veltramondClientSources "${veltramondClientSource}" veltramondClientIndex)
list (REMOVE_AT veltramondClientSources ${veltramondClientIndex})
list (INSERT veltramondClientSources ${veltramondClientIndex} "${veltramondPatchedWrapper}")
set_property (TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES ${veltramondClientSources})
set_property (SOURCE "${veltramondPatchedWrapper}" APPEND PROPERTY INCLUDE_DIRECTORIES "${veltramondClientModule}/VST3")

# The framework's VST3 client, built from a copy of its module with one local
# patch (juce-vst3-client-state.patch, next to this file): the wrapper hands
# the whole component state to the plug-in, which checks every byte of it, the
# wrapper's own private data included, before anything reads it. The copy is
# made and patched at configure time in the build tree; configuring fails if
# the patch no longer applies. Nothing else of the framework changes.
#
# Include after find_package (JUCE) and before juce_add_plugin.

set (veltramondClientPatch "${CMAKE_CURRENT_LIST_DIR}/juce-vst3-client-state.patch")
set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${veltramondClientPatch}")

get_target_property (veltramondClientSources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list (FILTER veltramondClientSources INCLUDE REGEX "/juce_audio_plugin_client_VST3\\.cpp$")
list (LENGTH veltramondClientSources veltramondClientSourceCount)

if (NOT veltramondClientSourceCount EQUAL 1)
    message (FATAL_ERROR "The framework's VST3 client target no longer lists juce_audio_plugin_client_VST3.cpp; "
                         "the patched copy cannot replace it.")
endif()

get_filename_component (veltramondClientModule "${veltramondClientSources}" DIRECTORY)
set (veltramondPatchedParent "${CMAKE_BINARY_DIR}/juce-patched")
set (veltramondPatchedModule "${veltramondPatchedParent}/juce_audio_plugin_client")

find_program (VELTRAMOND_PATCH_EXECUTABLE patch REQUIRED)

# Copied and patched again only when the patch or the framework's wrapper
# changes, so that reconfiguring does not rebuild the client.
file (SHA256 "${veltramondClientPatch}" veltramondPatchHash)
file (SHA256 "${veltramondClientModule}/VST3/juce_VST3_Wrapper.cpp" veltramondWrapperHash)
set (veltramondPatchStamp "${veltramondPatchHash} ${veltramondWrapperHash}")
set (veltramondStampFile "${veltramondPatchedParent}/patch.stamp")

if (EXISTS "${veltramondStampFile}")
    file (READ "${veltramondStampFile}" veltramondOldStamp)
else()
    set (veltramondOldStamp "")
endif()

if (NOT veltramondOldStamp STREQUAL veltramondPatchStamp)
    file (REMOVE_RECURSE "${veltramondPatchedParent}")
    file (MAKE_DIRECTORY "${veltramondPatchedParent}")
    file (COPY "${veltramondClientModule}" DESTINATION "${veltramondPatchedParent}")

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

# Every client source of the VST3 target from the patched copy.
get_target_property (veltramondClientSources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list (TRANSFORM veltramondClientSources REPLACE "^${veltramondClientModule}/" "${veltramondPatchedModule}/")
set_property (TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES ${veltramondClientSources})

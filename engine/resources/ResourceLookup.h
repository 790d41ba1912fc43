#pragma once

#include <juce_core/juce_core.h>

// The embedded resource whose original file name equals originalFilename
// exactly (case-sensitive), with its size in dataSizeInBytes; nullptr and
// size 0 when there is none. Allocates nothing; callable from any thread.
const char* getNamedResourceByOriginalFilename (const juce::String& originalFilename, int& dataSizeInBytes);

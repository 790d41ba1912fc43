#include "ResourceLookup.h"

#include "BinaryData.h"

const char* getNamedResourceByOriginalFilename (const juce::String& originalFilename, int& dataSizeInBytes)
{
    // The first entry wins, should two files ever share a name.
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        if (originalFilename == BinaryData::originalFilenames[i])
            return BinaryData::getNamedResource (BinaryData::namedResourceList[i], dataSizeInBytes);

    dataSizeInBytes = 0;
    return nullptr;
}

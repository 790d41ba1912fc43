// Saved state: the parameter tree ("PARAMS") as the framework's binary XML
// block, and nothing else.

#include "PluginProcessor.h"

#include <cmath>
#include <cstring>

namespace
{
// Whether the text, up to its first zero byte and without trailing white
// space, ends with a '>'. The framework's XML reader returns an element, and
// no error, for a text that stops inside the root's opening tag; such a
// fragment would reset every parameter to its default. A text cut anywhere
// after that opening tag is caught by the reader itself ("unmatched tags").
bool endsWithCompleteElement (const char* text, int length)
{
    const auto* end = static_cast<const char*> (std::memchr (text, 0, (size_t) length));
    auto n = end != nullptr ? (int) (end - text) : length;

    while (n > 0 && juce::CharacterFunctions::isWhitespace (text[n - 1]))
        --n;

    return n > 0 && text[n - 1] == '>';
}

// The framework's block header: magic, then the text length. A text that is
// not valid UTF-8 cannot be one of our states (we always write UTF-8); the
// framework would decode it leniently, and asserts on it in debug builds.
bool holdsValidText (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356;

    if (data == nullptr || sizeInBytes <= 8)
        return false;

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != magic)
        return false;

    const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes + 4));

    if (length <= 0)
        return false;

    const int textLength = juce::jmin (sizeInBytes - 8, length);

    if (! juce::CharPointer_UTF8::isValidString (bytes + 8, textLength))
        return false;

    return endsWithCompleteElement (bytes + 8, textLength);
}

// A saved value that is not a finite number (nan, inf) would reach the
// parameter unclamped as NaN. Such a value counts as missing, so the
// parameter takes its default, as it does for a tree without the value.
void dropNonFiniteValues (juce::ValueTree& tree)
{
    static const juce::Identifier valueId ("value");

    for (auto child : tree)
    {
        if (! child.hasProperty (valueId))
            continue;

        const auto value = static_cast<double> (child.getProperty (valueId));

        if (! std::isfinite (value))
            child.removeProperty (valueId, nullptr);
    }
}
} // namespace

void TolmeravinAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();

    if (! state.isValid())
        return;

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TolmeravinAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Anything that is not a parameter tree of ours (too short, wrong magic,
    // bad length, broken XML, another root element) is ignored: the
    // parameters keep their values and no model is rebuilt.
    if (! holdsValidText (data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType().toString()))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);

    if (! tree.isValid())
        return;

    dropNonFiniteValues (tree);

    parameters.replaceState (tree);

    requestedProfileA = readProfileParameter (ParameterIds::pedalAProfile);
    requestedProfileB = readProfileParameter (ParameterIds::pedalBProfile);

    // Both pedals, whether or not their profile changed; unprepared, the next
    // prepareToPlay builds them anyway.
    if (prepared.load())
        requestModelReload (pedalARequestBit | pedalBRequestBit);
}

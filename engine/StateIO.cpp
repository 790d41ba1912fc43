// Saved state: the parameter tree ("PARAMS") as the framework's binary XML
// block, and nothing else.

#include "PluginProcessor.h"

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
    if (data == nullptr)
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType().toString()))
        return;

    const auto tree = juce::ValueTree::fromXml (*xml);

    if (! tree.isValid())
        return;

    parameters.replaceState (tree);

    requestedProfileA = readProfileParameter (ParameterIds::pedalAProfile);
    requestedProfileB = readProfileParameter (ParameterIds::pedalBProfile);

    // Both pedals, whether or not their profile changed; unprepared, the next
    // prepareToPlay builds them anyway.
    if (prepared.load())
        requestModelReload (pedalARequestBit | pedalBRequestBit);
}

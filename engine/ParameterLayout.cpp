/*
 * Builds the host parameter layout: thirteen parameters under the ids in ParameterIds, with both
 * pedal profile choices listing the profile catalogue's names in catalogue order, so a choice
 * index is a catalogue index.
 */
#include "PluginProcessor.h"

#include <cmath>

juce::StringArray TolmeravinAudioProcessor::getProfileNames()
{
    juce::StringArray names;
    // Catalogue order is kept, so choice i names profile i.
    for (const auto* name : ProfileCatalogue::names)
        names.add (name);
    return names;
}

juce::AudioProcessorValueTreeState::ParameterLayout TolmeravinAudioProcessor::createParameterLayout()
{
    using Range = juce::NormalisableRange<float>;
    const auto profileNames = getProfileNames();
    // Every parameter id carries version hint 1.
    const auto id = [] (const char* text) { return juce::ParameterID { text, 1 }; };
    const auto labelled = [] (const char* label) { return juce::AudioParameterFloatAttributes().withLabel (label); };

    // "shape" puts 1.0 at the middle of its range.
    Range shapeRange { 0.35f, 4.0f, 0.001f, 1.0f };
    // Without the skew, 1.0 would sit at (1.0 - 0.35) / 3.65 ≈ 0.18 of the control's travel; with
    // it, 1.0 is at the midpoint.
    shapeRange.setSkewForCentre (1.0f);

    // The order of these calls is the parameters' layout order.
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;
    params.push_back (std::make_unique<juce::AudioParameterFloat> (id (ParameterIds::input), "Input", Range { -24.0f, 24.0f, 0.01f, 1.0f }, 0.0f));
    // The choice defaults are catalogue indices (16 for pedal A, 3 for pedal B), so they must stay
    // below the number of catalogue profiles.
    params.push_back (std::make_unique<juce::AudioParameterChoice> (id (ParameterIds::pedalAProfile), "Pedal A", profileNames, 16));
    params.push_back (std::make_unique<juce::AudioParameterFloat> (id (ParameterIds::pedalAMix), "A Mix", Range { 0.0f, 1.0f, 0.0001f, 1.0f }, 0.5f));
    params.push_back (std::make_unique<juce::AudioParameterBool> (id (ParameterIds::pedalABypass), "A Bypass", false));
    params.push_back (std::make_unique<juce::AudioParameterChoice> (id (ParameterIds::pedalBProfile), "Pedal B", profileNames, 3));
    params.push_back (std::make_unique<juce::AudioParameterBool> (id (ParameterIds::pedalBBypass), "B Bypass", true));
    params.push_back (std::make_unique<juce::AudioParameterFloat> (id (ParameterIds::gateThreshold), "Gate Thresh", Range { -100.0f, 0.0f, 0.01f, 1.0f }, -70.0f));
    params.push_back (std::make_unique<juce::AudioParameterBool> (id (ParameterIds::gateActive), "Gate On", true));
    params.push_back (std::make_unique<juce::AudioParameterFloat> (id (ParameterIds::tight), "Tight", Range { 0.0f, 0.6f, 0.0001f, 1.0f }, 0.0f));
    params.push_back (std::make_unique<juce::AudioParameterFloat> (id (ParameterIds::tone), "Tone", Range { -100.0f, 100.0f, 0.1f, 1.0f }, 0.0f, labelled ("%")));
    params.push_back (std::make_unique<juce::AudioParameterFloat> (id (ParameterIds::mid), "Mid", Range { -8.0f, 8.0f, 0.01f, 1.0f }, 0.0f, labelled ("dB")));
    params.push_back (std::make_unique<juce::AudioParameterFloat> (id (ParameterIds::shape), "Shape", shapeRange, 1.0f, labelled ("Q")));
    params.push_back (std::make_unique<juce::AudioParameterFloat> (id (ParameterIds::output), "Output", Range { -12.0f, 12.0f, 0.01f, 1.0f }, 0.0f));

    // The layout takes ownership of every parameter, in the order they were pushed.
    return { params.begin(), params.end() };
}

/*
 * Reads, draws and steps the two pedal profile choices. getProfileIndex turns a profile
 * parameter's raw value into a list index. drawProfilePanel paints that profile's name and a
 * chevron where the invisible combo box sits. stepProfile moves the parameter by one with
 * wrap-around for the arrow buttons, then repaints. setupProfileCombo hides a box so that only its
 * pop-up list shows.
 */
#include "PluginEditor.h"
#include "EditorGeometry.h"

int TolmeravinAudioProcessorEditor::getProfileIndex (const char* parameterID) const
{
    const auto n = TolmeravinAudioProcessor::getProfileNames().size();
    const auto* raw = audioProcessor.parameters.getRawParameterValue (parameterID);

    if (raw == nullptr)
        return 0;

    // The raw value is rounded and clamped to the list: with 3 profiles, 2.6 becomes 3 and is
    // clamped to 2. A missing parameter or an empty list gives 0.
    return juce::jlimit (0, std::max (0, n - 1), EditorGeometry::roundHalfAway (raw->load()));
}

void TolmeravinAudioProcessorEditor::drawProfilePanel (juce::Graphics& g, const char* parameterID,
                                                       juce::Rectangle<int> area) const
{
    const auto names = TolmeravinAudioProcessor::getProfileNames();
    const auto name = names[getProfileIndex (parameterID)]; // empty outside the list

    // Shrink from 50 design units until the name fits 95 % of the panel; 18 is the floor.
    const auto limit = 0.95f * (float) area.getWidth();
    float designHeight = 50.0f;
    auto font = makeFont (braindeadTypeface, designHeight);

    // Each step down is one design unit. A name that still does not fit at 18 is squeezed by
    // drawFittedText, which is limited to one line.
    while (font.getStringWidthFloat (name) > limit && designHeight > 18.0f)
    {
        designHeight -= 1.0f;
        font = makeFont (braindeadTypeface, designHeight);
    }

    g.setColour (juce::Colours::white);
    g.setFont (font);
    g.drawFittedText (name, area, juce::Justification::centred, 1);

    // A small stroked V under the name: this panel opens a list.
    const auto s = canvasScale;
    const auto cx = (float) (area.getX() + area.getWidth() / 2);
    const auto bottom = (float) (area.getY() + area.getHeight());
    // Each chevron size has a pixel floor so the mark stays visible when the window is small. At
    // scale 0.75 the tip sits 3 px above the bottom, the arms rise 3.75 px and reach 4.5 px to
    // each side, and the stroke is 1.125 px wide.
    const auto tipY = bottom - std::max (4.0f * s, 2.0f);
    const auto topY = tipY - std::max (5.0f * s, 3.0f);
    const auto half = std::max (6.0f * s, 4.0f);

    juce::Path chevron;
    chevron.startNewSubPath (cx - half, topY);
    chevron.lineTo (cx, tipY);
    chevron.lineTo (cx + half, topY);

    g.setColour (accentColour());
    g.strokePath (chevron, juce::PathStrokeType (std::max (1.5f * s, 1.0f), juce::PathStrokeType::curved,
                                                 juce::PathStrokeType::rounded));
}

void TolmeravinAudioProcessorEditor::stepProfile (const char* parameterID, int delta)
{
    auto* parameter = audioProcessor.parameters.getParameter (parameterID);

    if (parameter == nullptr)
        return;

    const auto n = TolmeravinAudioProcessor::getProfileNames().size();

    // With one profile or none there is nothing to step to, and span would be 0.
    if (n <= 1)
        return;

    const auto span = (float) (n - 1);
    const auto current = EditorGeometry::roundHalfAway (parameter->getValue() * span);
    // The index wraps in both directions and stays non-negative. With 5 profiles, index 0 and
    // delta -1 give 4, which is written back as the normalised value 4 / 4 = 1.
    const auto next = (((current + n + delta) % n) + n) % n;

    // One gesture per click, so the host records a single undoable change.
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost ((float) next / span);
    parameter->endChangeGesture();

    // The name is painted by the editor, not by the box, so the editor must repaint to show the
    // new profile.
    repaint();
}

void TolmeravinAudioProcessorEditor::setupProfileCombo (juce::ComboBox& box)
{
    box.setLookAndFeel (&profileComboLookAndFeel);
    box.setJustificationType (juce::Justification::centred);
    box.setTextWhenNothingSelected (juce::String());
    // With wheel scrolling off, scrolling over the box does not change the profile.
    box.setScrollWheelEnabled (false);

    box.setColour (juce::ComboBox::backgroundColourId, transparentColour());
    box.setColour (juce::ComboBox::textColourId, transparentColour());
    box.setColour (juce::ComboBox::outlineColourId, transparentColour());
    box.setColour (juce::ComboBox::buttonColourId, transparentColour());
    box.setColour (juce::ComboBox::arrowColourId, accentColour().withAlpha ((juce::uint8) 0xbf));

    // The pop-up list is a separate window that takes its colours from the
    // look-and-feel, not from the box, so the list colours go on both.
    const std::pair<int, juce::Colour> popupColours[] = {
        { juce::PopupMenu::backgroundColourId,            juce::Colour (0xffffffffu) },
        { juce::PopupMenu::textColourId,                  juce::Colour (0xff000000u) },
        { juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xff0078d7u) },
        { juce::PopupMenu::highlightedTextColourId,       juce::Colour (0xffffffffu) },
    };

    for (const auto& [colourId, colour] : popupColours)
    {
        box.setColour (colourId, colour);
        profileComboLookAndFeel.setColour (colourId, colour);
    }
}

/*
 * Builds and lays out the plug-in window. The constructor loads assets and hands images to the
 * look-and-feels and toggles. It then fills the profile lists and wires click handlers, and only
 * then binds each control to the processor's parameter tree through attachments. resized() derives
 * one scale factor and two centring offsets from the window size, and the bounds and font helpers
 * read that shared state, so helpers called before the first resize see scale 1 and zero offsets.
 * The destructor stops the timer and clears look-and-feel pointers before members are destroyed.
 */
#include "PluginEditor.h"
#include "EditorGeometry.h"

// These fixed colours are shared by the knob drawing, the toggles and the profile box setup.
juce::Colour accentColour()      { return juce::Colour (0xffd9828bu); }
juce::Colour textColour()        { return juce::Colour (0xb4fff5ecu); }
juce::Colour transparentColour() { return juce::Colour (0x00000000u); }

//==============================================================================
TolmeravinAudioProcessorEditor::TolmeravinAudioProcessorEditor (TolmeravinAudioProcessor& ownerProcessor)
    : juce::AudioProcessorEditor (ownerProcessor),
      audioProcessor (ownerProcessor)
{
    // Being opaque means nothing behind the editor is drawn first, so its painting has to cover
    // every pixel, letterbox bands included.
    setOpaque (true);

    // Assets load first because the controls receive these images by value below. Loading later
    // would leave them holding empty images.
    loadImages();
    loadFonts();

    filmStripLookAndFeel.setImage (knobStripImage);

    // The window starts at 1000 by 800. The aspect ratio of 1.25 equals 1000 / 800, and both
    // resize limits, 750 by 600 and 2000 by 1600, keep that ratio.
    setSize (1000, 800);
    setResizable (true, true);

    if (auto* sizeConstrainer = getConstrainer())
        sizeConstrainer->setFixedAspectRatio (1.25);

    setResizeLimits (750, 600, 2000, 1600);

    // The three small knobs are drawn as outline knobs and the other five from the film strip.
    for (auto* knob : { &toneSlider, &midSlider, &shapeSlider })
    {
        setupOutlineKnob (*knob);
        addAndMakeVisible (*knob);
    }

    for (auto* knob : { &inputSlider, &gateThresholdSlider, &tightSlider, &outputSlider, &pedalAMixSlider })
    {
        setupFilmStripKnob (*knob);
        addAndMakeVisible (*knob);
    }

    pedalAFootswitch.setImage (footswitchStripImage);
    pedalBFootswitch.setImage (footswitchStripImage);
    pedalALed.setImage (ledStripImage);
    pedalBLed.setImage (ledStripImage);

    // With empty text and transparent tick and text colours, only the strip shows. A click flips
    // the toggle state, which the bypass attachments below carry to the parameter.
    for (auto* toggle : { &pedalAFootswitch, &pedalBFootswitch, &pedalALed, &pedalBLed })
    {
        toggle->setButtonText (juce::String());
        toggle->setClickingTogglesState (true);
        toggle->setColour (juce::ToggleButton::tickColourId, transparentColour());
        toggle->setColour (juce::ToggleButton::textColourId, transparentColour());
        addAndMakeVisible (*toggle);
    }

    // The lights only show the bypass state; a click on one reaches whatever lies beneath.
    pedalALed.setInterceptsMouseClicks (false, false);
    pedalBLed.setInterceptsMouseClicks (false, false);

    // Missing hover or pressed images fall back to the normal one. The info button reuses its
    // normal image for hover.
    setButtonImages (pedalAPreviousButton, leftArrowImage, leftArrowOverImage, leftArrowDownImage);
    setButtonImages (pedalANextButton, rightArrowImage, rightArrowOverImage, rightArrowDownImage);
    setButtonImages (pedalBPreviousButton, leftArrowImage, leftArrowOverImage, leftArrowDownImage);
    setButtonImages (pedalBNextButton, rightArrowImage, rightArrowOverImage, rightArrowDownImage);
    setButtonImages (infoButton, infoImage, infoImage, infoDownImage);

    for (auto* button : { &pedalAPreviousButton, &pedalANextButton, &pedalBPreviousButton, &pedalBNextButton, &infoButton })
        addAndMakeVisible (*button);

    const auto profileNames = TolmeravinAudioProcessor::getProfileNames();

    // Item IDs start at 1 because a ComboBox ID of 0 means nothing is selected, so ID i + 1 stands
    // for profile index i.
    for (int i = 0; i < profileNames.size(); ++i)
    {
        pedalAProfileBox.addItem (profileNames[i], i + 1);
        pedalBProfileBox.addItem (profileNames[i], i + 1);
    }

    setupProfileCombo (pedalAProfileBox);
    setupProfileCombo (pedalBProfileBox);
    addAndMakeVisible (pedalAProfileBox);
    addAndMakeVisible (pedalBProfileBox);

    pedalAPreviousButton.onClick = [this] { stepProfile (ParameterIds::pedalAProfile, -1); };
    pedalANextButton.onClick     = [this] { stepProfile (ParameterIds::pedalAProfile, 1); };
    pedalBPreviousButton.onClick = [this] { stepProfile (ParameterIds::pedalBProfile, -1); };
    pedalBNextButton.onClick     = [this] { stepProfile (ParameterIds::pedalBProfile, 1); };
    infoButton.onClick           = [this] { infoButtonClick(); };

    // The overlay is added hidden and sized to the current window; resized() keeps it covering the
    // window.
    aboutOverlay.setContent (aboutImage, robotoTypeface);
    aboutOverlay.setVisible (false);
    aboutOverlay.setBounds (0, 0, getWidth(), getHeight());
    addChildComponent (aboutOverlay);

    auto& state = audioProcessor.parameters;
    // The attachments are created after the lists are filled and the look-and-feels set. Each
    // control then takes its parameter's current value at once, and the combo boxes already have
    // items to select.
    toneAttachment          = std::make_unique<SliderAttachment> (state, ParameterIds::tone, toneSlider);
    midAttachment           = std::make_unique<SliderAttachment> (state, ParameterIds::mid, midSlider);
    shapeAttachment         = std::make_unique<SliderAttachment> (state, ParameterIds::shape, shapeSlider);
    inputAttachment         = std::make_unique<SliderAttachment> (state, ParameterIds::input, inputSlider);
    pedalAMixAttachment     = std::make_unique<SliderAttachment> (state, ParameterIds::pedalAMix, pedalAMixSlider);
    gateThresholdAttachment = std::make_unique<SliderAttachment> (state, ParameterIds::gateThreshold, gateThresholdSlider);
    tightAttachment         = std::make_unique<SliderAttachment> (state, ParameterIds::tight, tightSlider);
    outputAttachment        = std::make_unique<SliderAttachment> (state, ParameterIds::output, outputSlider);

    // Footswitch and light of one pedal share its bypass parameter, so the light always follows.
    pedalAFootswitchAttachment = std::make_unique<ButtonAttachment> (state, ParameterIds::pedalABypass, pedalAFootswitch);
    pedalBFootswitchAttachment = std::make_unique<ButtonAttachment> (state, ParameterIds::pedalBBypass, pedalBFootswitch);
    pedalALedAttachment        = std::make_unique<ButtonAttachment> (state, ParameterIds::pedalABypass, pedalALed);
    pedalBLedAttachment        = std::make_unique<ButtonAttachment> (state, ParameterIds::pedalBBypass, pedalBLed);

    pedalAProfileAttachment = std::make_unique<ComboBoxAttachment> (state, ParameterIds::pedalAProfile, pedalAProfileBox);
    pedalBProfileAttachment = std::make_unique<ComboBoxAttachment> (state, ParameterIds::pedalBProfile, pedalBProfileBox);

    // lastTimerMs starts from the current counter rather than 0, and the timer then fires every 41
    // ms.
    lastTimerMs = juce::Time::getMillisecondCounterHiRes();
    startTimer (41);
}

TolmeravinAudioProcessorEditor::~TolmeravinAudioProcessorEditor()
{
    // Stopping the timer first means no tick can run while the editor is being torn down.
    stopTimer();
    detachLookAndFeels();
}

void TolmeravinAudioProcessorEditor::detachLookAndFeels()
{
    // The look-and-feels are members and die with the editor; no control may still point at one.
    for (auto* component : std::initializer_list<juce::Component*> { &toneSlider, &midSlider, &shapeSlider,
                                                                     &inputSlider, &gateThresholdSlider, &tightSlider,
                                                                     &outputSlider, &pedalAMixSlider,
                                                                     &pedalAProfileBox, &pedalBProfileBox })
        component->setLookAndFeel (nullptr);
}

//==============================================================================
void TolmeravinAudioProcessorEditor::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    // The tighter of the two ratios wins, so the canvas fits inside the window, and the leftover
    // is split evenly. For 1200 by 800 the scale is 1 and the canvas is 1000 wide, so offsetX is
    // (1200 - 1000) / 2 = 100 and offsetY is 0. Integer division leaves an odd spare pixel on the
    // right or bottom.
    canvasScale = std::min ((float) h / 800.0f, (float) w / 1000.0f);
    canvasOffsetX = (w - EditorGeometry::roundHalfAway (1000.0f * canvasScale)) / 2;
    canvasOffsetY = (h - EditorGeometry::roundHalfAway (800.0f * canvasScale)) / 2;

    // place takes design x, y, width and height and converts them to the corner form that
    // scaledBounds expects.
    const auto place = [this] (juce::Component& c, float x, float y, float width, float height)
    {
        c.setBounds (scaledBounds (x, y, x + width, y + height));
    };

    place (toneSlider,            369.0f,  67.0f,  56.0f,  56.0f);
    place (midSlider,             472.0f,  67.0f,  56.0f,  56.0f);
    place (shapeSlider,           568.0f,  67.0f,  56.0f,  56.0f);
    place (inputSlider,           166.0f, 186.0f, 128.0f, 128.0f);
    place (gateThresholdSlider,   344.0f, 186.0f, 128.0f, 128.0f);
    place (tightSlider,           534.0f, 186.0f, 128.0f, 128.0f);
    place (outputSlider,          708.0f, 186.0f, 128.0f, 128.0f);
    place (pedalAMixSlider,       198.0f, 411.0f, 128.0f, 128.0f);
    place (pedalAPreviousButton,  119.0f, 545.0f,  72.0f,  41.0f);
    place (pedalANextButton,      330.0f, 546.0f,  70.0f,  40.0f);
    place (pedalBPreviousButton,  595.0f, 545.0f,  72.0f,  41.0f);
    place (pedalBNextButton,      810.0f, 546.0f,  70.0f,  40.0f);
    place (pedalAFootswitch,      230.0f, 643.0f,  66.0f,  71.0f);
    place (pedalBFootswitch,      703.0f, 643.0f,  66.0f,  71.0f);
    // The lights are sized around a centre in pedal coordinates rather than placed by a corner.
    pedalALed.setBounds (ledBounds (261.5f, 350.0f));
    pedalBLed.setBounds (ledBounds (533.5f, 350.0f));
    place (infoButton,            144.0f, 150.0f,  32.0f,  32.0f);
    place (pedalAProfileBox,      192.0f, 534.0f, 136.0f,  70.0f);
    place (pedalBProfileBox,      666.0f, 534.0f, 136.0f,  70.0f);

    // The overlay covers the whole window, letterbox bands included.
    aboutOverlay.setBounds (0, 0, w, h);

    // A visible overlay is raised again so it stays above every control.
    if (aboutOverlay.isVisible())
        aboutOverlay.toFront (false);
}

juce::Rectangle<int> TolmeravinAudioProcessorEditor::scaledBounds (float left, float top, float right, float bottom) const
{
    return EditorGeometry::mapDesignRect (canvasScale, canvasOffsetX, canvasOffsetY, left, top, right, bottom);
}

juce::Rectangle<int> TolmeravinAudioProcessorEditor::pedalBounds (float left, float top, float right, float bottom) const
{
    // Pedal coordinates are design coordinates shifted 100 right and 126 down, so pedal point (0,
    // 0) maps like design point (100, 126).
    return scaledBounds (left + 100.0f, top + 126.0f, right + 100.0f, bottom + 126.0f);
}

juce::Rectangle<int> TolmeravinAudioProcessorEditor::ledBounds (float centreX, float centreY) const
{
    // Every step in single precision, so the light lands on the same pixels everywhere.
    const float halfWidth = 48.45f;
    const float halfHeight = 46.55f;
    // This uses the same 100 and 126 shift as pedalBounds. For the pedal A light centred at 261.5,
    // 350, the design rectangle runs from 313.05 to 409.95 across and from 429.45 to 522.55 down
    // before scaling.
    const float left = (centreX - halfWidth) + 100.0f;
    const float right = (centreX + halfWidth) + 100.0f;
    const float top = (centreY - halfHeight) + 126.0f;
    const float bottom = (centreY + halfHeight) + 126.0f;
    return scaledBounds (left, top, right, bottom);
}

juce::Font TolmeravinAudioProcessorEditor::makeFont (juce::Typeface::Ptr typeface, float designHeight) const
{
    // Font heights are given in design units and scaled like everything else: a height of 20 at
    // scale 0.75 asks for 15 pixels.
    return EditorGeometry::fontAtHeight (typeface, designHeight * canvasScale);
}

//==============================================================================
void TolmeravinAudioProcessorEditor::setupOutlineKnob (juce::Slider& slider)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // Both knob kinds sweep from 1.25 pi to 2.75 pi, which is 270 degrees clockwise through
    // straight up. They stop at the ends instead of wrapping around.
    slider.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
    // Only the outline knobs change drag sensitivity: 180 pixels of drag cover their full range.
    slider.setMouseDragSensitivity (180);

    // The look-and-feel is set only when it differs, so running setup again leaves it as it is.
    if (&slider.getLookAndFeel() != &outlineKnobLookAndFeel)
        slider.setLookAndFeel (&outlineKnobLookAndFeel);
}

void TolmeravinAudioProcessorEditor::setupFilmStripKnob (juce::Slider& slider)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);

    if (&slider.getLookAndFeel() != &filmStripLookAndFeel)
        slider.setLookAndFeel (&filmStripLookAndFeel);
}

// Images are rescaled to the button's size with their proportions kept, and the button is never
// resized to fit an image.
void TolmeravinAudioProcessorEditor::setButtonImages (juce::ImageButton& button, const juce::Image& normal,
                                                      const juce::Image& over, const juce::Image& down)
{
    // Alpha threshold 0: the whole rectangle takes clicks, transparent pixels included.
    button.setImages (false, true, true,
                      normal, 1.0f, transparentColour(),
                      over.isValid() ? over : normal, 1.0f, transparentColour(),
                      down.isValid() ? down : normal, 1.0f, transparentColour(),
                      0.0f);
}

void TolmeravinAudioProcessorEditor::infoButtonClick()
{
    // Each click flips the overlay. toFront(false) raises it without taking keyboard focus.
    aboutOverlay.setVisible (! aboutOverlay.isVisible());

    if (aboutOverlay.isVisible())
        aboutOverlay.toFront (false);
}

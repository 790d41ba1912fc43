#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// The plug-in's window. Everything is laid out on a fixed 1000 x 800 design
// canvas that resized() scales uniformly and centres in whatever size the host
// gives us, so the picture keeps its proportions at any window size.
class TolmeravinAudioProcessorEditor : public juce::AudioProcessorEditor,
                                       public juce::Timer
{
public:
    //==============================================================================
    // Draws a rotary knob as one frame of a vertical film strip.
    class FilmStripLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        FilmStripLookAndFeel() = default;
        ~FilmStripLookAndFeel() override;

        // Stores the strip; the strip always holds 101 frames.
        void setImage (juce::Image newImage);

        const juce::Image& getImage() const noexcept { return image; }
        int getNumFrames() const noexcept { return numFrames; }

        // The frame shown for a slider position, given the frame count.
        static int frameIndexFor (float sliderPos, int frameCount) noexcept;

        void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                               float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    private:
        juce::Image image;
        int numFrames = 1;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilmStripLookAndFeel)
    };

    //==============================================================================
    // The small knobs: dark disc, track arc, value arc, ring and pointer.
    class OutlineKnobLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        OutlineKnobLookAndFeel() = default;

        void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                               float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OutlineKnobLookAndFeel)
    };

    //==============================================================================
    // Makes a profile combo box invisible (the editor paints the panel behind
    // it) and sizes its pop-up list.
    class ProfileComboLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        ProfileComboLookAndFeel() = default;

        juce::Font getPopupMenuFont() override;
        void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                        int& idealWidth, int& idealHeight) override;
        bool shouldPopupMenuScaleWithTargetComponent (const juce::PopupMenu::Options& options) override;

        void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown,
                           int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox& box) override;
        juce::Font getComboBoxFont (juce::ComboBox& box) override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProfileComboLookAndFeel)
    };

    //==============================================================================
    // A toggle drawn from a strip of frames: frame 0 untoggled, frame 1 toggled
    // (or pressed).
    class ImageToggleButton : public juce::ToggleButton
    {
    public:
        ImageToggleButton() = default;
        ~ImageToggleButton() override;

        // Stores the strip; the strip always holds 2 frames.
        void setImage (juce::Image newImage);

        const juce::Image& getImage() const noexcept { return image; }
        int getNumFrames() const noexcept { return numFrames; }

        // The source rectangle of the frame shown for a state, in strip pixels.
        static juce::Rectangle<int> frameSourceFor (const juce::Image& strip, int frameCount,
                                                    bool toggled, bool drawnAsDown);

    protected:
        void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    private:
        juce::Image image;
        int numFrames = 1;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageToggleButton)
    };

    //==============================================================================
    // The credits panel that covers the whole window. Any click hides it; a
    // click on one of the four link lines opens that link first.
    class AboutOverlay : public juce::Component
    {
    public:
        AboutOverlay();
        ~AboutOverlay() override;

        void setContent (juce::Image image, juce::Typeface::Ptr newTypeface);

        // A design rectangle given by its corners, in this component's pixels,
        // scaled and centred from this component's own size.
        juce::Rectangle<int> designRect (float left, float top, float right, float bottom) const;
        juce::Font getScaledFont (float designHeight) const;

        // Where credit line i is drawn, and where each click target lies.
        juce::Rectangle<int> getLineBounds (int lineIndex) const;
        juce::Rectangle<int> getCloseBounds() const;
        juce::Rectangle<int> getLinkBounds (int linkIndex) const;

        static constexpr int numLinks = 4;
        static juce::StringArray getCreditLines();
        static juce::URL getLinkTarget (int linkIndex);

        // Opens a link. Replaceable so that tests never start a browser.
        std::function<void (const juce::URL&)> openLink;

        void mouseDown (const juce::MouseEvent& e) override;
        void paint (juce::Graphics& g) override;

    private:
        float getScale() const noexcept;

        juce::Image panelImage;
        juce::Typeface::Ptr typeface;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutOverlay)
    };

    //==============================================================================
    explicit TolmeravinAudioProcessorEditor (TolmeravinAudioProcessor& ownerProcessor);
    ~TolmeravinAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // Design canvas to window pixels.
    juce::Rectangle<int> scaledBounds (float left, float top, float right, float bottom) const;
    juce::Rectangle<int> pedalBounds (float left, float top, float right, float bottom) const;
    juce::Rectangle<int> ledBounds (float centreX, float centreY) const;
    juce::Font makeFont (juce::Typeface::Ptr typeface, float designHeight) const;

    float getCanvasScale() const noexcept { return canvasScale; }
    int getCanvasOffsetX() const noexcept { return canvasOffsetX; }
    int getCanvasOffsetY() const noexcept { return canvasOffsetY; }

    // Meters.
    void drawMeter (juce::Graphics& g, juce::Rectangle<int> area, float peakDb, float levelDb) const;
    void drawPeakReadout (juce::Graphics& g, juce::Rectangle<int> area, float leftDb, float rightDb) const;
    static float meterPositionForDb (float dB) noexcept;

    // Display laws, one tick at a time. Non-finite readings count as the floor.
    static float nextHeldPeak (float heldDb, float newPeakDb) noexcept;
    static float nextHeldLevel (float heldDb, float newLevelDb, float elapsedSeconds) noexcept;
    static float tickSeconds (double nowMs, double lastMs) noexcept;
    static bool isSegmentLit (float peakPosition, int segment) noexcept;
    static juce::Colour segmentColour (int segment) noexcept;
    static juce::String peakReadoutText (float leftDb, float rightDb);

    float getHeldPeakDb (int index) const noexcept { return heldPeakDb[index]; }
    float getHeldLevelDb (int index) const noexcept { return heldLevelDb[index]; }

    // Profile selectors.
    int getProfileIndex (const char* parameterID) const;
    void drawProfilePanel (juce::Graphics& g, const char* parameterID, juce::Rectangle<int> area) const;
    void stepProfile (const char* parameterID, int delta);

    // Asset loading.
    static juce::Image loadImage (const juce::String& fileName);
    static juce::Image getEmbeddedImage (const juce::String& fileName);
    static juce::Typeface::Ptr loadTypeface (const juce::String& fileName);
    static juce::File findResourceFile (const juce::String& fileName);
    static juce::Array<juce::File> getResourceFileCandidates (const juce::String& fileName);

private:
    friend struct EditorInspector; // lets the editor tests reach the controls

    void loadImages();
    void loadFonts();
    void setupOutlineKnob (juce::Slider& slider);
    void setupFilmStripKnob (juce::Slider& slider);
    void setupProfileCombo (juce::ComboBox& box);
    static void setButtonImages (juce::ImageButton& button, const juce::Image& normal,
                                 const juce::Image& over, const juce::Image& down);
    void infoButtonClick();
    void detachLookAndFeels();

    TolmeravinAudioProcessor& audioProcessor;

    float canvasScale = 1.0f;
    int canvasOffsetX = 0;
    int canvasOffsetY = 0;

    juce::Image backgroundImage;
    juce::Image knobStripImage;
    juce::Image footswitchStripImage;
    juce::Image ledStripImage;
    juce::Image leftArrowImage;
    juce::Image leftArrowOverImage;
    juce::Image leftArrowDownImage;
    juce::Image rightArrowImage;
    juce::Image rightArrowOverImage;
    juce::Image rightArrowDownImage;
    juce::Image infoImage;
    juce::Image infoDownImage;
    juce::Image aboutImage;

    juce::Typeface::Ptr robotoTypeface;
    juce::Typeface::Ptr braindeadTypeface;

    // The look-and-feels are declared before the controls so that they outlive them.
    FilmStripLookAndFeel filmStripLookAndFeel;
    OutlineKnobLookAndFeel outlineKnobLookAndFeel;
    ProfileComboLookAndFeel profileComboLookAndFeel;

    juce::Slider toneSlider;
    juce::Slider midSlider;
    juce::Slider shapeSlider;
    juce::Slider inputSlider;
    juce::Slider pedalAMixSlider;
    juce::Slider gateThresholdSlider;
    juce::Slider tightSlider;
    juce::Slider outputSlider;

    ImageToggleButton pedalAFootswitch;
    ImageToggleButton pedalBFootswitch;
    ImageToggleButton pedalALed;
    ImageToggleButton pedalBLed;

    juce::ImageButton pedalAPreviousButton { juce::String() };
    juce::ImageButton pedalANextButton { juce::String() };
    juce::ImageButton pedalBPreviousButton { juce::String() };
    juce::ImageButton pedalBNextButton { juce::String() };
    juce::ImageButton infoButton { juce::String() };

    juce::ComboBox pedalAProfileBox { juce::String() };
    juce::ComboBox pedalBProfileBox { juce::String() };

    AboutOverlay aboutOverlay;

    // Attachments come after their controls so that they are destroyed first.
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    std::unique_ptr<SliderAttachment> inputAttachment;
    std::unique_ptr<SliderAttachment> toneAttachment;
    std::unique_ptr<SliderAttachment> midAttachment;
    std::unique_ptr<SliderAttachment> shapeAttachment;
    std::unique_ptr<SliderAttachment> pedalAMixAttachment;
    std::unique_ptr<SliderAttachment> gateThresholdAttachment;
    std::unique_ptr<SliderAttachment> tightAttachment;
    std::unique_ptr<SliderAttachment> outputAttachment;
    std::unique_ptr<ButtonAttachment> pedalAFootswitchAttachment;
    std::unique_ptr<ButtonAttachment> pedalBFootswitchAttachment;
    std::unique_ptr<ButtonAttachment> pedalALedAttachment;
    std::unique_ptr<ButtonAttachment> pedalBLedAttachment;
    std::unique_ptr<ComboBoxAttachment> pedalAProfileAttachment;
    std::unique_ptr<ComboBoxAttachment> pedalBProfileAttachment;

    // Input L, input R, output L, output R.
    float heldPeakDb[4] { -60.0f, -60.0f, -60.0f, -60.0f };
    float heldLevelDb[4] { -60.0f, -60.0f, -60.0f, -60.0f };
    double lastTimerMs = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TolmeravinAudioProcessorEditor)
};

// The editor's fixed colours.
juce::Colour accentColour();
juce::Colour textColour();
juce::Colour transparentColour();

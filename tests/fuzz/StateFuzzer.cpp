// libFuzzer target for restoring a saved state. One processor, prepared once,
// is handed every input as the patched VST3 wrapper hands it a component
// state (restoreComponentState: our block, then the wrapper's private data
// with the host's bypass), as a host hands it the plug-in's chunk of a
// project file. Before each input reaches it:
//  - if the shape check accepts the processor's part of the input, the
//    framework's XML reader builds a tree of exactly the elements and
//    attribute names the check read, in the same order and nesting (no byte
//    may mean one thing to the check and another to the reader).
// After each input:
//  - every parameter is finite and within its range;
//  - if the input was refused (the parameter tree was not replaced), every
//    value is exactly what it was before the call;
//  - a bypass is answered only for an input that ends with the private data
//    exactly as the wrapper writes it, and only when our part was taken (or
//    is empty); an input with other private data is never taken;
//  - two blocks of audio come out finite and bounded.
// Run it with -timeout=1: no input may take a second.
//
// "veltramond_state_fuzzer --write-seeds DIR" writes the seed corpus instead:
// the default state, a state with every parameter changed, both also with
// the wrapper's private data (bypass on and off), the two texts on which the
// framework's XML reader hung and overflowed its stack, and four texts in
// which overlong UTF-8 forms ended a value, or the whole text, for the reader
// where the check read on. The hostile component states of
// tests/fixtures/saved-states are seeds too (tools/run-tests.sh).

#include <PluginProcessor.h>
#include <StateText.h>

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;
constexpr float inputAmplitude = 0.5f;

// The loudest settings (+24 dB in, the tone stage's boosts, +12 dB out) take
// the test signal to about +40 dBFS; a filter or model that runs away goes
// far past +60 dBFS within two blocks.
constexpr float outputBound = 1000.0f;

[[noreturn]] void fail (const char* what, const juce::String& detail)
{
    std::fprintf (stderr, "state fuzzer: %s: %s\n", what, detail.toRawUTF8());
    std::abort();
}

// A block in the framework's binary XML form around the given text.
juce::MemoryBlock blockAround (const std::string& text)
{
    const auto length = (juce::uint32) text.size();
    juce::MemoryBlock block;
    block.append ("VC2!", 4);
    const char le[4] = { (char) (length & 0xff), (char) ((length >> 8) & 0xff),
                         (char) ((length >> 16) & 0xff), (char) ((length >> 24) & 0xff) };
    block.append (le, 4);
    block.append (text.c_str(), length + 1);
    return block;
}

// The private data the framework's VST3 wrapper appends to every state, made
// as the wrapper makes it.
juce::MemoryBlock withPrivateData (const juce::MemoryBlock& ours, bool bypass)
{
    juce::MemoryOutputStream out;
    if (! ours.isEmpty())
        out.write (ours.getData(), ours.getSize());
    const auto start = out.getDataSize();
    out.writeInt64 (0);
    juce::ValueTree privateData ("JUCEPrivateData");
    privateData.setProperty ("Bypass", juce::var (bypass), nullptr);
    privateData.writeToStream (out);
    out.writeInt64 ((juce::int64) (out.getDataSize() - start) - 8);
    out << "JUCEPrivateData";
    return out.getMemoryBlock();
}

// A tree as the shape check records what it read (see StateText.h); text
// between elements, which the check never lets through, as "#text".
void appendMarkup (const juce::XmlElement& element, std::string& markup)
{
    if (element.isTextElement())
    {
        markup += "#text";
        return;
    }

    markup += "<" + element.getTagName().toStdString();
    for (int i = 0; i < element.getNumAttributes(); ++i)
        markup += " " + element.getAttributeName (i).toStdString();
    markup += ">";

    for (const auto* child : element.getChildIterator())
        appendMarkup (*child, markup);

    markup += "</>";
}

// Accepted text must be read as it was checked.
void checkReadAsChecked (const std::uint8_t* data, int size)
{
    std::string checked;

    if (! statetext::holdsValidText (data, size, &checked))
        return;

    std::string read;
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (data, size))
        appendMarkup (*xml, read);

    if (read != checked)
        fail ("accepted text read differently from how it was checked",
              "checked " + juce::String (checked) + ", read " + juce::String (read));
}

class Rig : private juce::ValueTree::Listener
{
public:
    Rig()
    {
        for (auto* p : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                parameters.push_back (ranged);

        processor.getStateInformation (defaultState);

        // Every parameter away from its default: toggles flip, choices and
        // numbers move to the other half of their range.
        for (auto* p : parameters)
            p->setValueNotifyingHost (p->getDefaultValue() < 0.5f ? 0.75f : 0.25f);

        processor.getStateInformation (changedState);

        processor.parameters.state.addListener (this);
        processor.prepareToPlay (sampleRate, blockSize);
        audio.setSize (2, blockSize);
        restoreKnownState();
    }

    ~Rig() override { processor.parameters.state.removeListener (this); }

    const juce::MemoryBlock& getDefaultState() const { return defaultState; }
    const juce::MemoryBlock& getChangedState() const { return changedState; }

    void run (const std::uint8_t* data, std::size_t size)
    {
        if (knownStateLeft)
            restoreKnownState();

        const auto before = values();
        const int replacementsBefore = replacements;
        const auto sizeInBytes = (int) std::min<std::size_t> (size, (std::size_t) std::numeric_limits<int>::max());

        const auto parts = statetext::splitComponentState (data, sizeInBytes);
        checkReadAsChecked (data, parts.has_value() ? parts->processorBytes : sizeInBytes);
        const auto bypass = statetext::restoreComponentState (processor, data, sizeInBytes);

        const auto after = values();
        const bool replaced = replacements != replacementsBefore;
        knownStateLeft = replaced || after != before;

        if (! parts.has_value() && replaced)
            fail ("a state with other private data than the wrapper's was taken", juce::String (sizeInBytes) + " bytes");

        if (bypass.has_value() && ! (parts.has_value() && parts->bypass == bypass && endsWithPrivateData (data, size, *bypass)))
            fail ("a bypass answered for a state without the wrapper's private data", juce::String (sizeInBytes) + " bytes");

        if (bypass.has_value() && parts->processorBytes > 0 && ! replaced)
            fail ("a bypass answered for a state that was refused", juce::String (sizeInBytes) + " bytes");

        if (parts.has_value() && parts->bypass.has_value() && replaced && ! bypass.has_value())
            fail ("a state taken without its bypass", juce::String (sizeInBytes) + " bytes");

        for (std::size_t i = 0; i < parameters.size(); ++i)
        {
            auto* p = parameters[i];
            const auto plain = processor.parameters.getRawParameterValue (p->getParameterID())->load();
            const auto& range = p->getNormalisableRange();

            if (! (std::isfinite (after[i]) && after[i] >= 0.0f && after[i] <= 1.0f))
                fail ("normalised value out of range", p->getParameterID() + " = " + juce::String (after[i]));

            if (! (std::isfinite (plain) && plain >= range.start && plain <= range.end))
                fail ("value out of range", p->getParameterID() + " = " + juce::String (plain));

            if (! replaced && after[i] != before[i])
                fail ("a refused state changed a value", p->getParameterID() + ": " + juce::String (before[i])
                                                            + " -> " + juce::String (after[i]));
        }

        for (int block = 0; block < 2; ++block)
            playBlock();
    }

private:
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    TolmeravinAudioProcessor processor;
    std::vector<juce::RangedAudioParameter*> parameters;
    juce::MemoryBlock defaultState, changedState;
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
    double phase = 0.0;
    int replacements = 0;
    bool knownStateLeft = true;

    void valueTreeRedirected (juce::ValueTree&) override { ++replacements; }

    // Compared with the private data as the wrapper writes it, made here
    // rather than taken from the code under test.
    bool endsWithPrivateData (const std::uint8_t* data, std::size_t size, bool bypass) const
    {
        const auto& expected = bypass ? privateDataOn : privateDataOff;
        return size >= expected.getSize()
               && std::memcmp (data + size - expected.getSize(), expected.getData(), expected.getSize()) == 0;
    }

    const juce::MemoryBlock privateDataOn = withPrivateData ({}, true);
    const juce::MemoryBlock privateDataOff = withPrivateData ({}, false);

    std::vector<float> values() const
    {
        std::vector<float> result;
        result.reserve (parameters.size());
        for (auto* p : parameters)
            result.push_back (p->getValue());
        return result;
    }

    // Between inputs, only after one that moved a value or was taken: the
    // state with every parameter changed, so that a refused input that resets
    // anything to its default shows.
    void restoreKnownState()
    {
        processor.setStateInformation (changedState.getData(), (int) changedState.getSize());
        knownStateLeft = false;
    }

    void playBlock()
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const auto sample = inputAmplitude * (float) std::sin (phase);
            phase = std::fmod (phase + 2.0 * juce::MathConstants<double>::pi * 220.0 / sampleRate,
                               2.0 * juce::MathConstants<double>::pi);
            audio.setSample (0, i, sample);
            audio.setSample (1, i, sample);
        }

        processor.processBlock (audio, midi);

        for (int c = 0; c < audio.getNumChannels(); ++c)
            for (int i = 0; i < blockSize; ++i)
                if (const auto s = audio.getSample (c, i); ! (std::isfinite (s) && std::abs (s) <= outputBound))
                    fail ("audio not finite or out of bounds", juce::String (s));
    }
};

Rig& rig()
{
    static Rig instance;
    return instance;
}

void writeSeeds (const juce::File& folder)
{
    if (! folder.createDirectory())
        fail ("cannot create", folder.getFullPathName());

    const auto write = [&folder] (const char* name, const juce::MemoryBlock& block)
    {
        if (! folder.getChildFile (name).replaceWithData (block.getData(), block.getSize()))
            fail ("cannot write", folder.getChildFile (name).getFullPathName());
    };

    write ("default-state", rig().getDefaultState());
    write ("every-parameter-changed", rig().getChangedState());
    write ("default-state-bypass-off", withPrivateData (rig().getDefaultState(), false));
    write ("every-parameter-changed-bypass-on", withPrivateData (rig().getChangedState(), true));
    write ("endless-loop", blockAround ("<M><?\?>>"));
    write ("self-referencing-entity", blockAround ("<!DOCTYPEA[<!ENTITY a ;&a;&>]><S>&a;A>"));

    std::string deep = "<M a=\"\xC0\xA2>";
    for (int i = 0; i < 5600; ++i)
        deep += "<a>";
    deep += "\"/>";

    // Our parameters, from the state with every one changed.
    const juce::String changedText (static_cast<const char*> (rig().getChangedState().getData()) + 8);
    const auto parameters = changedText.fromFirstOccurrenceOf ("<PARAMS>", false, false).toStdString();

    write ("overlong-quote-endless-loop", blockAround ("<M a=\"\xC0\xA2><?\?>>\"/>"));
    write ("overlong-apostrophe-binary-attribute", blockAround ("<PARAMS a='\xC0\xA7 base64:x=\"-1.\" b=\xC0\xA7'/>"));
    write ("overlong-quote-deep-nesting", blockAround (deep));
    write ("overlong-zero-inside-the-root", blockAround ("<PARAMS v=\"\xC0\x80\">" + parameters));
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    if (*argc == 3 && std::strcmp ((*argv)[1], "--write-seeds") == 0)
    {
        writeSeeds (juce::File::getCurrentWorkingDirectory().getChildFile ((*argv)[2]));
        std::exit (0);
    }

    rig();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    rig().run (data, size);
    return 0;
}

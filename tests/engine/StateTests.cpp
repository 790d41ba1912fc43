#include "ProcessorTestSupport.h"
#include "support/AllocationCounter.h"

#include <StateText.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace processortest;

namespace
{
const char* const allIds[] = { "input", "pedalAProfile", "pedalAMix", "pedalABypass", "pedalBProfile",
                               "pedalBBypass", "gateThreshold", "gateActive", "tight", "tone", "mid",
                               "shape", "output" };

// A value for every parameter that differs from its default.
const std::map<std::string, float> nonDefaultValues {
    { "input", 6.5f }, { "pedalAProfile", 2.0f }, { "pedalAMix", 0.25f }, { "pedalABypass", 1.0f },
    { "pedalBProfile", 19.0f }, { "pedalBBypass", 0.0f }, { "gateThreshold", -42.0f }, { "gateActive", 0.0f },
    { "tight", 0.3f }, { "tone", -55.5f }, { "mid", 3.5f }, { "shape", 2.0f }, { "output", -7.25f },
};

std::map<std::string, float> snapshot (TolmeravinAudioProcessor& p)
{
    std::map<std::string, float> values;
    for (const auto* id : allIds)
        values[id] = plain (p, id);
    return values;
}

void setNonDefaults (TolmeravinAudioProcessor& p)
{
    for (const auto& [id, value] : nonDefaultValues)
        setPlain (p, id.c_str(), value);
}

void writeLE32 (std::vector<char>& bytes, size_t offset, uint32_t value)
{
    const char le[4] = { (char) (value & 0xff), (char) ((value >> 8) & 0xff),
                         (char) ((value >> 16) & 0xff), (char) ((value >> 24) & 0xff) };
    ASSERT_GE (bytes.size(), offset + 4);
    std::memcpy (bytes.data() + offset, le, 4);
}

uint32_t readLE32 (const char* data)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | (uint8_t) data[i];
    return v;
}

// A block in the framework's binary XML form around the given text.
std::vector<char> blockAround (const std::string& text)
{
    std::vector<char> bytes (8 + text.size() + 1, 0);
    writeLE32 (bytes, 0, 0x21324356u);
    writeLE32 (bytes, 4, (uint32_t) text.size());
    std::memcpy (bytes.data() + 8, text.data(), text.size());
    return bytes;
}

std::vector<char> savedState (TolmeravinAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return { (const char*) block.getData(), (const char*) block.getData() + block.getSize() };
}

std::vector<char> fixture (const char* name)
{
    juce::MemoryBlock block;
    const auto file = juce::File (VELTRAMOND_FIXTURE_DIR).getChildFile ("saved-states").getChildFile (name);
    EXPECT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();
    return { (const char*) block.getData(), (const char*) block.getData() + block.getSize() };
}

std::vector<char> operator+ (std::vector<char> a, const std::vector<char>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

std::vector<char> bytesOf (const std::string& text) { return { text.begin(), text.end() }; }
} // namespace

TEST (SavedState, RoundTripIntoAFreshInstanceRestoresEveryParameter)
{
    TolmeravinAudioProcessor source;
    setNonDefaults (source);
    const auto bytes = savedState (source);

    TolmeravinAudioProcessor restored;
    restored.setStateInformation (bytes.data(), (int) bytes.size());

    for (const auto* id : allIds)
        EXPECT_FLOAT_EQ (plain (restored, id), nonDefaultValues.at (id)) << id;

    // Unprepared: the requested profiles are recorded, nothing is built.
    EXPECT_EQ (restored.requestedProfileA.load(), 2);
    EXPECT_EQ (restored.requestedProfileB.load(), 19);
    EXPECT_EQ (restored.pendingModelRequests.load(), 0);
    EXPECT_EQ (modelA (restored, 0), nullptr);

    // The next prepareToPlay builds the restored profiles.
    restored.prepareToPlay (48000.0, 512);
    EXPECT_EQ (restored.loadedProfileA.load(), 2);
    EXPECT_EQ (restored.loadedProfileB.load(), 19);
}

TEST (SavedState, RestoreWhilePreparedRebuildsBothPedals)
{
    TolmeravinAudioProcessor source;
    setPlain (source, "pedalAProfile", 5.0f);
    const auto bytes = savedState (source); // pedal B keeps its default, 3

    TolmeravinAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    const auto* oldB = modelB (processor, 0);

    processor.setStateInformation (bytes.data(), (int) bytes.size());

    // Pedal B is rebuilt too, although its profile did not change.
    ASSERT_TRUE (waitUntil ([&] { return settled (processor) && modelB (processor, 0) != oldB
                                         && processor.loadedProfileA.load() == 5; }));
    EXPECT_EQ (processor.loadedProfileB.load(), 3);
    EXPECT_NE (modelA (processor, 0), nullptr);
}

TEST (SavedState, ByteLayoutIsTheFrameworksBinaryXml)
{
    TolmeravinAudioProcessor processor;
    setNonDefaults (processor);
    const auto bytes = savedState (processor);

    ASSERT_GT (bytes.size(), 9u);
    EXPECT_EQ (std::string (bytes.data(), 4), "VC2!");
    EXPECT_EQ (readLE32 (bytes.data()), 0x21324356u);
    EXPECT_EQ (readLE32 (bytes.data() + 4), bytes.size() - 9);
    EXPECT_EQ (bytes.back(), '\0');

    const std::string text (bytes.data() + 8, bytes.size() - 9);
    EXPECT_EQ (text.find ('\n'), std::string::npos);
    EXPECT_EQ (text.rfind ("<?xml", 0), 0u);

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PARAMS"));
    EXPECT_EQ (xml->getNumChildElements(), 13);

    for (auto* child : xml->getChildIterator())
    {
        EXPECT_TRUE (child->hasTagName ("PARAM"));
        const auto id = child->getStringAttribute ("id").toStdString();
        ASSERT_EQ (nonDefaultValues.count (id), 1u) << id;
        EXPECT_FLOAT_EQ ((float) child->getDoubleAttribute ("value"), nonDefaultValues.at (id)) << id;
    }
}

// Every malformed or foreign block leaves the parameters as they were and
// asks the loader for nothing.
TEST (SavedState, BadBlocksChangeNothing)
{
    TolmeravinAudioProcessor source;
    setNonDefaults (source);
    const auto good = savedState (source);
    const std::string goodText (good.data() + 8, good.size() - 9);

    std::vector<std::pair<std::string, std::vector<char>>> cases;

    cases.push_back ({ "size 0", {} });
    cases.push_back ({ "8 bytes", std::vector<char> (good.begin(), good.begin() + 8) });

    auto wrongMagic = good;
    wrongMagic[0] = 'X';
    cases.push_back ({ "wrong magic", wrongMagic });

    auto lengthZero = good;
    writeLE32 (lengthZero, 4, 0);
    cases.push_back ({ "length 0", lengthZero });

    auto lengthNegative = good;
    writeLE32 (lengthNegative, 4, 0x80000000u);
    cases.push_back ({ "length 0x80000000", lengthNegative });

    // The length claims more than is there and what is there is cut short.
    auto truncatedLong = blockAround (goodText.substr (0, goodText.size() / 2));
    writeLE32 (truncatedLong, 4, (uint32_t) goodText.size() * 4);
    cases.push_back ({ "length larger than the data, truncated XML", truncatedLong });

    cases.push_back ({ "truncated XML", blockAround (goodText.substr (0, goodText.size() - 20)) });

    std::mt19937 random (7);
    std::vector<char> noise (600);
    for (auto& b : noise)
        b = (char) (random() & 0xff);
    cases.push_back ({ "random bytes", noise });

    auto noiseWithMagic = noise;
    writeLE32 (noiseWithMagic, 0, 0x21324356u);
    writeLE32 (noiseWithMagic, 4, (uint32_t) noise.size() - 9);
    cases.push_back ({ "random bytes after the magic", noiseWithMagic });

    // Bytes the reader would never see, after a text it would take: nothing
    // of ours ever follows the text and its zero byte.
    cases.push_back ({ "a byte after the text's zero byte", good + bytesOf ("x") });
    auto pastTheLength = blockAround (goodText + "<PARAMS/>");
    writeLE32 (pastTheLength, 4, (uint32_t) goodText.size());
    cases.push_back ({ "text past the length field", pastTheLength });
    cases.push_back ({ "text after a zero byte inside the length", blockAround (goodText + std::string (1, '\0') + "<PARAMS/>") });

    // Our own tree with one byte that is not UTF-8: we never write such text.
    std::string badUtf8 = goodText;
    badUtf8[badUtf8.find ("value=\"") + 7] = (char) 0xff;
    cases.push_back ({ "invalid UTF-8 in the text", blockAround (badUtf8) });

    // Well-formed, but not our parameter tree: the framework would take it as
    // the new state and reset every parameter.
    cases.push_back ({ "foreign root", blockAround ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <OTHER><PARAM id=\"input\" value=\"3\"/></OTHER>") });
    std::string foreign = goodText;
    foreign.replace (foreign.find ("<PARAMS"), 7, "<PARAMZ");
    foreign.replace (foreign.rfind ("</PARAMS>"), 9, "</PARAMZ>");
    cases.push_back ({ "foreign root around our parameters", blockAround (foreign) });

    for (const bool prepareFirst : { false, true })
    {
        for (const auto& [name, bytes] : cases)
        {
            SCOPED_TRACE (name + (prepareFirst ? " (prepared)" : " (not prepared)"));

            TolmeravinAudioProcessor processor;
            setPlain (processor, "input", -3.0f);
            setPlain (processor, "pedalBProfile", 7.0f);

            if (prepareFirst)
                processor.prepareToPlay (48000.0, 256);

            const auto before = snapshot (processor);
            const int requestedA = processor.requestedProfileA.load();
            const int requestedB = processor.requestedProfileB.load();
            const int generation = processor.loaderTarget().generation;
            const auto* a0 = modelA (processor, 0);

            processor.setStateInformation (bytes.empty() ? nullptr : bytes.data(), (int) bytes.size());

            EXPECT_EQ (snapshot (processor), before);
            EXPECT_EQ (processor.requestedProfileA.load(), requestedA);
            EXPECT_EQ (processor.requestedProfileB.load(), requestedB);
            EXPECT_EQ (processor.pendingModelRequests.load(), 0);
            EXPECT_EQ (processor.loaderTarget().generation, generation);
            EXPECT_EQ (modelA (processor, 0), a0);
        }
    }
}

// A host that cuts a saved block short hands us a prefix of it, with the
// length field as it was written. Wherever the cut falls before the root
// element is closed (inside the declaration, inside the root's opening tag,
// among the parameters), nothing may change; the whole block still restores.
TEST (SavedState, EveryPrefixThatEndsBeforeTheRootClosesChangesNothing)
{
    TolmeravinAudioProcessor source;
    setNonDefaults (source);
    const auto good = savedState (source);
    const std::string text (good.data() + 8, good.size() - 9);
    const auto rootEnd = text.rfind ('>');
    ASSERT_NE (rootEnd, std::string::npos);
    ASSERT_NE (text.find ("<PARAMS"), std::string::npos);

    TolmeravinAudioProcessor processor;
    setPlain (processor, "input", -3.0f);
    setPlain (processor, "pedalAProfile", 11.0f);
    processor.prepareToPlay (48000.0, 256);
    ASSERT_TRUE (waitUntil ([&] { return settled (processor); }));

    const auto before = snapshot (processor);
    const int requestedA = processor.requestedProfileA.load();
    const int requestedB = processor.requestedProfileB.load();
    const int generation = processor.loaderTarget().generation;

    // Sizes up to 8 bytes are refused by the header test; the interesting
    // prefixes start with the text.
    for (size_t size = 9; size <= 8 + rootEnd; ++size)
    {
        processor.setStateInformation (good.data(), (int) size);

        const auto kept = text.substr (0, size - 8);
        ASSERT_EQ (snapshot (processor), before) << "cut after " << size << " bytes, text ends ..."
                                                 << kept.substr (kept.size() > 40 ? kept.size() - 40 : 0);
        ASSERT_EQ (processor.requestedProfileA.load(), requestedA) << size;
        ASSERT_EQ (processor.requestedProfileB.load(), requestedB) << size;
        ASSERT_EQ (processor.pendingModelRequests.load(), 0) << size;
        ASSERT_EQ (processor.loaderTarget().generation, generation) << size;
    }

    // Up to and including the root's '>' (and the zero byte after it), the block restores.
    for (const size_t size : { 9 + rootEnd, good.size() })
    {
        TolmeravinAudioProcessor restored;
        restored.setStateInformation (good.data(), (int) size);

        for (const auto* id : allIds)
            EXPECT_FLOAT_EQ (plain (restored, id), nonDefaultValues.at (id)) << id << ", size " << size;
    }
}

TEST (SavedState, AShortButCompleteTextIsRead)
{
    // A length field larger than the data is cut to the data; complete XML still parses.
    TolmeravinAudioProcessor source;
    setPlain (source, "mid", -4.0f);
    auto bytes = savedState (source);
    writeLE32 (bytes, 4, (uint32_t) bytes.size() * 3);

    TolmeravinAudioProcessor processor;
    processor.setStateInformation (bytes.data(), (int) bytes.size());
    EXPECT_FLOAT_EQ (plain (processor, "mid"), -4.0f);
}

TEST (SavedState, OutOfRangeProfilesInAStateAreClamped)
{
    // A hand-edited or future state with a profile past the catalogue must not
    // leave the loader chasing an index it can never build.
    TolmeravinAudioProcessor source;
    auto text = juce::String (savedState (source).data() + 8);
    text = text.replace ("id=\"pedalAProfile\" value=\"16.0\"", "id=\"pedalAProfile\" value=\"57.0\"");
    ASSERT_TRUE (text.contains ("57.0"));
    const auto bytes = blockAround (text.toStdString());

    TolmeravinAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    processor.setStateInformation (bytes.data(), (int) bytes.size());

    EXPECT_EQ (processor.requestedProfileA.load(), 19);
    EXPECT_TRUE (waitUntil ([&] { return settled (processor); }));
    EXPECT_EQ (processor.loadedProfileA.load(), 19);
}

// Saved values that are not numbers the parameter can hold. Anything but a
// finite number counts as missing (the parameter takes its default); finite
// numbers out of range are clamped into it by the parameter. The framework's
// number reader overflows an int on an exponent past the int range (and, in
// practice, reads "1e4294967297" as 10).
TEST (SavedState, HostileValuesEndInRange)
{
    const struct { const char* text; bool countsAsMissing; } values[] = {
        { "nan", true }, { "inf", true }, { "-inf", true }, { "1e30", false }, { "-1e30", false }, { "abc", true },
        { "1e4294967297", true }, { "3.5xyz", true },
    };

    for (const auto& v : values)
    {
        SCOPED_TRACE (v.text);

        juce::XmlElement params ("PARAMS");
        for (const auto* id : allIds)
        {
            auto* param = params.createNewChildElement ("PARAM");
            param->setAttribute ("id", id);
            param->setAttribute ("value", v.text);
        }

        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (params, block);

        TolmeravinAudioProcessor processor;
        setNonDefaults (processor);
        processor.setStateInformation (block.getData(), (int) block.getSize());

        for (const auto* id : allIds)
        {
            auto& param = parameter (processor, id);
            const float normalised = param.getValue();
            EXPECT_TRUE (std::isfinite (normalised) && normalised >= 0.0f && normalised <= 1.0f) << id << " reads " << normalised;
            EXPECT_TRUE (std::isfinite (plain (processor, id))) << id;

            if (v.countsAsMissing)
            {
                EXPECT_FLOAT_EQ (normalised, param.getDefaultValue()) << id;
            }
        }

        EXPECT_GE (processor.requestedProfileA.load(), 0);
        EXPECT_LE (processor.requestedProfileA.load(), 19);

        processor.prepareToPlay (44100.0, 512);
        EXPECT_TRUE (processSine (processor, 2, 512, 44100.0));
    }
}

//==============================================================================
namespace
{
// Parameters with other values than setNonDefaults gives: a text that gets
// through to the parameters changes them.
const std::string otherValues = "<PARAM id=\"input\" value=\"-11.0\"/><PARAM id=\"pedalAProfile\" value=\"7.0\"/>"
                                "<PARAM id=\"output\" value=\"4.0\"/>";

std::string nested (const std::string& name, int levels, const std::string& inside = {})
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += "<" + name + ">";
    text += inside;
    for (int i = 0; i < levels; ++i)
        text += "</" + name + ">";
    return text;
}

// The forms of an ASCII character in 2, 3 and 4 bytes that strict UTF-8
// forbids (overlong): the framework's lenient decoder reads each of them as
// the character itself.
std::string overlong (unsigned char c, int bytes)
{
    switch (bytes)
    {
        case 2: return { (char) (0xc0 | (c >> 6)), (char) (0x80 | (c & 0x3f)) };
        case 3: return { (char) 0xe0, (char) (0x80 | (c >> 6)), (char) (0x80 | (c & 0x3f)) };
        default: return { (char) 0xf0, (char) 0x80, (char) (0x80 | (c >> 6)), (char) (0x80 | (c & 0x3f)) };
    }
}

// Our tree with otherValues, padded with white space to the given text size.
std::string paddedTo (size_t size)
{
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS>" + otherValues;
    const std::string tail = "</PARAMS>";
    return head + std::string (size - head.size() - tail.size(), ' ') + tail;
}
} // namespace

// Texts that reached the framework's XML reader before anything looked at
// their shape: it never returned from the first, overflowed its stack on the
// second and spends minutes on the entity chain. The others lead it into
// constructs our states never hold, or past the bounds of what they are.
// Every one is refused, changes nothing and requests no model; all rows run
// in one process, so a reader that hangs fails the suite by its time-out.
//
// Bytes that are not strict UTF-8 are refused wherever they stand. Overlong
// forms of markup characters would end a value for the reader where the
// shape check still sees the value going on: the reader looped forever on
// the first rows, allocated the largest size there is for an attribute in
// the binary form, nested past the depth bound, and took a text cut inside
// the root's opening tag, which resets every parameter.
TEST (SavedState, HostileTextsAreRefusedAndChangeNothing)
{
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
    const std::string laughs = "<!DOCTYPE PARAMS [<!ENTITY l0 \"lol\">"
                               "<!ENTITY l1 \"&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;\">"
                               "<!ENTITY l2 \"&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;\">"
                               "<!ENTITY l3 \"&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;\">"
                               "<!ENTITY l4 \"&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;\">"
                               "<!ENTITY l5 \"&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;\">"
                               "<!ENTITY l6 \"&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;\">"
                               "<!ENTITY l7 \"&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;\">"
                               "<!ENTITY l8 \"&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;\">"
                               "<!ENTITY l9 \"&l8;&l8;&l8;&l8;&l8;&l8;&l8;&l8;&l8;&l8;\">]>";
    const int tooDeep = TolmeravinAudioProcessor::maxStateElementDepth; // inside the root: one level too many

    // otherValues with single quotes, for a root whose value is in double ones.
    std::string otherValuesInSingleQuotes = otherValues;
    std::replace (otherValuesInSingleQuotes.begin(), otherValuesInSingleQuotes.end(), '"', '\'');
    std::string openTags;
    for (int i = 0; i < 5600; ++i)
        openTags += "<a>";

    std::vector<std::pair<std::string, std::string>> rows = {
        { "overlong '\"' (2 bytes) ends a value: the reader loops", "<M a=\"\xC0\xA2><?\?>>\"/>" },
        { "overlong '\"' (3 bytes) ends a value: the reader loops", "<M a=\"\xE0\x80\xA2><?\?>>\"/>" },
        { "overlong '\"' (4 bytes) ends a value: the reader loops", "<M a=\"\xF0\x80\x80\xA2><?\?>>\"/>" },
        { "overlong '\\'' ends a value: an attribute in the binary form", "<PARAMS a='\xC0\xA7 base64:x=\"-1.\" b=\xC0\xA7'/>" },
        { "overlong '\"' ends a value: nesting past the bound", "<M a=\"\xC0\xA2>" + openTags + "\"/>" },
        { "overlong '\\'' ends a value: nesting past the bound, in our tree",
          "<PARAMS a='\xC0\xA7>" + nested ("a", 5600) + otherValues + "</PARAMS>'/>" },
        { "overlong zero ends the text inside the root's tag", "<PARAMS v=\"\xC0\x80\">" + otherValues + "</PARAMS>" },
        { "processing instruction, then text, inside an element", "<M><?\?>>" },
        { "entity that refers to itself", "<!DOCTYPEA[<!ENTITY a ;&a;&>]><S>&a;A>" },
        { "entity that refers to itself, in our tree",
          declaration + "<!DOCTYPE PARAMS [<!ENTITY a \"&a;\">]><PARAMS><PARAM id=\"tone\" value=\"&a;\"/>" + otherValues + "</PARAMS>" },
        { "entity chain", declaration + laughs + "<PARAMS><PARAM id=\"tone\" value=\"&l9;\"/>" + otherValues + "</PARAMS>" },
        { "external entity",
          declaration + "<!DOCTYPE PARAMS [<!ENTITY e SYSTEM \"/etc/hostname\">]><PARAMS><PARAM id=\"tone\" value=\"&e;\"/>" + otherValues + "</PARAMS>" },
        { "DTD without entities", declaration + "<!DOCTYPE PARAMS><PARAMS>" + otherValues + "</PARAMS>" },
        { "comment", declaration + "<PARAMS><!-- saved -->" + otherValues + "</PARAMS>" },
        { "CDATA", declaration + "<PARAMS><![CDATA[x]]>" + otherValues + "</PARAMS>" },
        { "processing instruction among the parameters", declaration + "<PARAMS><?note x?>" + otherValues + "</PARAMS>" },
        { "processing instruction after the declaration", declaration + "<?note x?><PARAMS>" + otherValues + "</PARAMS>" },
        // The reader ends the declaration at its first "?>", here inside the
        // value, and goes on into the markup that follows it.
        { "markup inside the declaration", "<?xml version=\"?><M><?\?>>\"?><PARAMS>" + otherValues + "</PARAMS>" },
        // The reader keeps both; the second would reach the framework's
        // number reader, which overflows an int on this exponent.
        { "value given twice", declaration + "<PARAMS><PARAM id=\"tone\" value=\"-25.0\" value=\"0.5E9988079071\"/>" + otherValues + "</PARAMS>" },
        // Read with the first, written back with the last: another state.
        { "id given twice", declaration + "<PARAMS><PARAM id=\"tone\" id=\"mid\" value=\"-1.0\"/>" + otherValues + "</PARAMS>" },
        { "attribute given twice on the root", declaration + "<PARAMS note=\"a\" note=\"b\">" + otherValues + "</PARAMS>" },
        { "attribute given twice in a nested element", declaration + "<PARAMS>" + otherValues + "<G><H a=\"1\" a=\"2\"/></G></PARAMS>" },
        // Each '"' is written back as "&quot;": 66,000 bytes, which the next
        // restore would refuse.
        { "text whose written form is larger than allowed", declaration + "<PARAMS note='" + std::string (11000, '"') + "'>" + otherValues + "</PARAMS>" },
        // The tree reader decodes such an attribute as binary data and
        // allocates the size it names, here the largest size_t.
        { "attribute in the framework's binary form", declaration + "<PARAMS><PARAM id=\"tone\" base64:note=\"-1.AAAA\"/>" + otherValues + "</PARAMS>" },
        { "undefined entity", declaration + "<PARAMS><PARAM id=\"tone\" value=\"&undefined;\"/>" + otherValues + "</PARAMS>" },
        { "character reference past U+10FFFF", declaration + "<PARAMS><PARAM id=\"tone\" value=\"&#1114112;\"/>" + otherValues + "</PARAMS>" },
        { "character reference to a surrogate", declaration + "<PARAMS><PARAM id=\"tone\" value=\"&#xd800;\"/>" + otherValues + "</PARAMS>" },
        { "character reference to zero", declaration + "<PARAMS><PARAM id=\"tone\" value=\"&#0;\"/>" + otherValues + "</PARAMS>" },
        { "character reference without digits", declaration + "<PARAMS><PARAM id=\"tone\" value=\"&#x;\"/>" + otherValues + "</PARAMS>" },
        { "text between the parameters", declaration + "<PARAMS>text" + otherValues + "</PARAMS>" },
        { "element after the root", declaration + "<PARAMS>" + otherValues + "</PARAMS><PARAMS/>" },
        { "nesting one level deeper than allowed", declaration + "<PARAMS>" + otherValues + nested ("G", tooDeep) + "</PARAMS>" },
        { "text one byte larger than allowed", paddedTo ((size_t) TolmeravinAudioProcessor::maxStateTextBytes + 1) },
        { "surrogate U+D800", declaration + "<PARAMS><PARAM id=\"tone\" value=\"\xED\xA0\x80\"/>" + otherValues + "</PARAMS>" },
        { "code point past U+10FFFF", declaration + "<PARAMS><PARAM id=\"tone\" value=\"\xF4\x90\x80\x80\"/>" + otherValues + "</PARAMS>" },
        // The framework's decoder reads this byte as zero, the end of the text.
        { "continuation byte without a lead", "<PARAMS v=\"\x80\">" + otherValues + "</PARAMS>" },
    };

    // Each overlong form of each markup character, inside a value (where a
    // text around it in our tree would reach the parameters if it were let
    // through) and inside a tag.
    for (const char c : { '"', '\'', '&', '<', '>', '\0' })
    {
        for (const int bytes : { 2, 3, 4 })
        {
            const auto form = overlong ((unsigned char) c, bytes);
            const auto name = "overlong " + (c == 0 ? std::string ("zero") : std::string (1, c)) + " (" + std::to_string (bytes) + " bytes)";
            std::string inValue;

            if (c == '"')
                inValue = "<PARAMS a=\"" + form + ">" + otherValuesInSingleQuotes + "</PARAMS>\"/>";
            else if (c == '\'')
                inValue = "<PARAMS a='" + form + ">" + otherValues + "</PARAMS>'/>";
            else if (c == '&')
                inValue = "<PARAMS a=\"" + form + "amp;\">" + otherValues + "</PARAMS>";
            else
                inValue = "<PARAMS a=\"" + form + "\">" + otherValues + "</PARAMS>";

            rows.push_back ({ name + " in a value", inValue });
            rows.push_back ({ name + " in a tag", "<PARAMS" + form + " a=\"1\">" + otherValues + "</PARAMS>" });
        }
    }

    // The data ends inside a sequence: the block of this row has no zero
    // byte after the text, whose last byte is a lead.
    const std::string cutShortName = "sequence cut off at the end of the data";
    rows.push_back ({ cutShortName, "<PARAMS>" + otherValues + "</PARAMS>\xE2" });

    TolmeravinAudioProcessor processor;

    for (const auto& [name, text] : rows)
    {
        SCOPED_TRACE (name);
        setNonDefaults (processor);
        const auto before = snapshot (processor);
        const int requestedA = processor.requestedProfileA.load();
        auto bytes = blockAround (text);
        if (name == cutShortName) // held in a block of its exact size
            bytes = std::vector<char> (bytes.begin(), bytes.end() - 1);

        processor.setStateInformation (bytes.data(), (int) bytes.size());

        EXPECT_EQ (snapshot (processor), before);
        EXPECT_EQ (processor.requestedProfileA.load(), requestedA);
        EXPECT_EQ (processor.pendingModelRequests.load(), 0);
    }
}

// What the plug-in wrote, in every form it may reach us again: as written,
// from older versions without the declaration, with the attributes in
// another order, indented over several lines, and at the bounds of size and
// nesting. Each restores every parameter, at defaults and changed.
TEST (SavedState, EveryFormOfOurStatesRestores)
{
    for (const bool changed : { false, true })
    {
        TolmeravinAudioProcessor source;
        if (changed)
            setNonDefaults (source);
        const auto expected = snapshot (source);
        const auto written = savedState (source);
        const std::string text (written.data() + 8, written.size() - 9);

        const auto declarationEnd = text.find ("?>");
        ASSERT_NE (declarationEnd, std::string::npos);
        const auto withoutDeclaration = text.substr (declarationEnd + 2);

        // value="..." id="..." instead of id="..." value="...".
        std::string reordered;
        for (size_t from = 0;;)
        {
            const auto at = text.find ("<PARAM id=\"", from);
            if (at == std::string::npos)
            {
                reordered += text.substr (from);
                break;
            }
            const auto idStart = at + 11;
            const auto idEnd = text.find ('"', idStart);
            const auto valueStart = text.find ("value=\"", idEnd) + 7;
            const auto valueEnd = text.find ('"', valueStart);
            reordered += text.substr (from, at - from) + "<PARAM value=\"" + text.substr (valueStart, valueEnd - valueStart)
                         + "\" id=\"" + text.substr (idStart, idEnd - idStart) + "\"";
            from = valueEnd + 1;
        }
        ASSERT_NE (reordered.find ("<PARAM value=\""), std::string::npos);

        auto xml = source.parameters.copyState().createXml();
        ASSERT_NE (xml, nullptr);
        const auto indented = xml->toString().toStdString();
        ASSERT_NE (indented.find ("\n  <PARAM"), std::string::npos);

        const auto rootEnd = text.rfind ("</PARAMS>");
        ASSERT_NE (rootEnd, std::string::npos);
        const auto atDepthBound = text.substr (0, rootEnd)
                                  + nested ("G", TolmeravinAudioProcessor::maxStateElementDepth - 1) + "</PARAMS>";
        const auto atSizeBound = text.substr (0, rootEnd)
                                 + std::string ((size_t) TolmeravinAudioProcessor::maxStateTextBytes - text.size(), '\n')
                                 + "</PARAMS>";
        ASSERT_EQ (atSizeBound.size(), (size_t) TolmeravinAudioProcessor::maxStateTextBytes);

        const std::pair<const char*, std::string> forms[] = {
            { "as written", text },
            { "without the declaration", withoutDeclaration },
            { "attributes in another order", reordered },
            { "indented over several lines", indented },
            { "nested as deep as allowed", atDepthBound },
            { "as large as allowed", atSizeBound },
        };

        for (const auto& [name, form] : forms)
        {
            SCOPED_TRACE (std::string (name) + (changed ? ", changed values" : ", defaults"));
            TolmeravinAudioProcessor target;
            if (! changed)
                setNonDefaults (target);
            const auto bytes = blockAround (form);

            target.setStateInformation (bytes.data(), (int) bytes.size());

            EXPECT_EQ (snapshot (target), expected);
        }
    }
}

// Text with every character the framework escapes when it writes an
// attribute (markup, quotes, line breaks, control and non-ASCII characters)
// comes back as it was, and the parameters beside it restore.
TEST (SavedState, EscapedCharactersInValuesRoundTrip)
{
    const auto note = juce::String::fromUTF8 ("a & b < c > d \"e\" 'f'\n\r\tg \x01 h\xc3\xa9 \xf0\x9f\x8e\xb8");
    const juce::Identifier noteId ("note");

    // On the tree and on one parameter, before the values are set: a property
    // change on a parameter's child sets the parameter to the value the tree
    // holds, which lags behind until the tree is next brought up to date.
    TolmeravinAudioProcessor source;
    source.parameters.state.setProperty (noteId, note, nullptr);
    source.parameters.state.getChildWithProperty ("id", "mid").setProperty (noteId, note, nullptr);
    setNonDefaults (source);
    const auto bytes = savedState (source);

    const std::string text (bytes.data() + 8, bytes.size() - 9);
    for (const auto* escaped : { "&amp;", "&lt;", "&gt;", "&quot;", "&#10;", "&#13;", "&#9;", "&#1;", "&#233;", "&#127928;" })
        EXPECT_NE (text.find (escaped), std::string::npos) << escaped << " in " << text;

    TolmeravinAudioProcessor restored;
    restored.setStateInformation (bytes.data(), (int) bytes.size());

    EXPECT_EQ (restored.parameters.state.getProperty (noteId).toString(), note);
    EXPECT_EQ (restored.parameters.state.getChildWithProperty ("id", "mid").getProperty (noteId).toString(), note);
    for (const auto* id : allIds)
        EXPECT_FLOAT_EQ (plain (restored, id), nonDefaultValues.at (id)) << id;
}

// Text of other writers (a hand-edited state, a tool) may hold non-ASCII
// characters as they are rather than as references. Each length of sequence,
// at the bounds strict UTF-8 sets (the smallest code point of each length,
// each side of the surrogates, the largest code point), is read in an
// unknown attribute of the tree and of a parameter, and the parameters beside
// it restore.
TEST (SavedState, NonAsciiCharactersAsTheyAreAreRead)
{
    const std::pair<const char*, const char*> characters[] = {
        { "U+0080", "\xC2\x80" },        { "U+00E9", "\xC3\xA9" },        { "U+07FF", "\xDF\xBF" },
        { "U+0800", "\xE0\xA0\x80" },    { "U+D7FF", "\xED\x9F\xBF" },    { "U+E000", "\xEE\x80\x80" },
        { "U+FFFF", "\xEF\xBF\xBF" },    { "U+10000", "\xF0\x90\x80\x80" }, { "U+1F3B8", "\xF0\x9F\x8E\xB8" },
        { "U+10FFFF", "\xF4\x8F\xBF\xBF" },
    };

    TolmeravinAudioProcessor source;
    setNonDefaults (source);
    const auto written = savedState (source);
    const std::string text (written.data() + 8, written.size() - 9);
    const auto rootTag = text.find ("<PARAMS") + 7;
    const auto midParameter = text.find ("id=\"mid\"");
    ASSERT_NE (midParameter, std::string::npos);
    const juce::Identifier noteId ("note");

    for (const auto& [name, character] : characters)
    {
        SCOPED_TRACE (name);
        const std::string value = std::string ("a") + character + "b";

        auto withNotes = text;
        withNotes.insert (midParameter, "note='" + value + "' ");
        withNotes.insert (rootTag, " note=\"" + value + "\"");
        const auto bytes = blockAround (withNotes);

        TolmeravinAudioProcessor restored;
        restored.setStateInformation (bytes.data(), (int) bytes.size());

        const auto expected = juce::String::fromUTF8 (value.data(), (int) value.size());
        EXPECT_EQ (restored.parameters.state.getProperty (noteId).toString(), expected);
        EXPECT_EQ (restored.parameters.state.getChildWithProperty ("id", "mid").getProperty (noteId).toString(), expected);
        EXPECT_EQ (snapshot (restored), snapshot (source));
    }
}

// Memory that runs out while a state is restored: each operator new of one
// restore fails in turn, until a restore makes none fail. No exception
// leaves the call, and the processor holds either the old state whole (every
// parameter as it was, the same profiles requested, the same state written)
// or the new one whole. Two new states: ours with every parameter, and one
// of a version with fewer parameters, for which the framework adds the
// missing parameters to the tree after it has set the others (and
// allocates as it does so). They go into a processor whose parameters were
// all changed; the second also into one fresh from construction, which has
// requested no profile yet.
TEST (SavedState, ARestoreThatRunsOutOfMemoryIsAllOldOrAllNew)
{
    if (! testsupport::allocationCountingAvailable())
        GTEST_SKIP() << "allocation failures cannot be made in this build";

    TolmeravinAudioProcessor source; // every parameter at its default
    const auto threeParameters = blockAround ("<PARAMS>" + otherValues + "</PARAMS>");
    const struct { const char* name; std::vector<char> bytes; bool fresh; } rows[] = {
        { "every parameter", savedState (source), false },
        { "three parameters", threeParameters, false },
        { "three parameters", threeParameters, true },
    };

    for (const auto& [name, bytes, fresh] : rows)
    {
        SCOPED_TRACE (std::string (name) + (fresh ? ", into a fresh processor" : ", into a changed processor"));

        // The new state as a restore without a failure leaves it.
        TolmeravinAudioProcessor reference;
        if (! fresh)
            setNonDefaults (reference);
        reference.setStateInformation (bytes.data(), (int) bytes.size());
        const auto newValues = snapshot (reference);
        const auto newWritten = savedState (reference);
        const int newRequestA = reference.requestedProfileA.load(), newRequestB = reference.requestedProfileB.load();

        auto processor = std::make_unique<TolmeravinAudioProcessor>();
        int keptOld = 0;

        for (std::size_t failAt = 1;; ++failAt)
        {
            SCOPED_TRACE (testing::Message() << "operator new number " << failAt);
            if (fresh)
                processor = std::make_unique<TolmeravinAudioProcessor>();
            else
                setNonDefaults (*processor);
            const auto oldValues = snapshot (*processor);
            const auto oldWritten = savedState (*processor);
            const int oldRequestA = processor->requestedProfileA.load(), oldRequestB = processor->requestedProfileB.load();
            ASSERT_NE (oldValues, newValues);

            bool thrown = false, failed = false;
            {
                const testsupport::FailingAllocationScope scope (failAt);
                try
                {
                    processor->setStateInformation (bytes.data(), (int) bytes.size());
                }
                catch (...)
                {
                    thrown = true;
                }
                failed = scope.failed();
            }

            ASSERT_FALSE (thrown);
            const auto values = snapshot (*processor);
            const auto written = savedState (*processor);
            const int requestA = processor->requestedProfileA.load(), requestB = processor->requestedProfileB.load();

            if (! failed)
            {
                EXPECT_EQ (values, newValues) << "a restore without a failure takes the state";
                EXPECT_EQ (written, newWritten);
                EXPECT_EQ (requestA, newRequestA);
                EXPECT_EQ (requestB, newRequestB);
                break;
            }

            if (values == oldValues)
            {
                ++keptOld;
                ASSERT_EQ (written, oldWritten);
                ASSERT_EQ (requestA, oldRequestA);
                ASSERT_EQ (requestB, oldRequestB);
            }
            else
            {
                ASSERT_EQ (values, newValues) << "neither the old state nor the new one";
                ASSERT_EQ (written, newWritten);
                ASSERT_EQ (requestA, newRequestA);
                ASSERT_EQ (requestB, newRequestB);
            }
        }

        EXPECT_GT (keptOld, 0);
    }
}

// Memory that runs out while the state is written, at each operator new in
// turn: no exception leaves the call, and the block is either the whole
// state or empty, never part of one.
TEST (SavedState, AStateThatRunsOutOfMemoryWhileWrittenIsWholeOrEmpty)
{
    if (! testsupport::allocationCountingAvailable())
        GTEST_SKIP() << "allocation failures cannot be made in this build";

    TolmeravinAudioProcessor processor;
    setNonDefaults (processor);
    juce::MemoryBlock expected;
    processor.getStateInformation (expected);
    ASSERT_GT (expected.getSize(), 8u);
    int emptied = 0;

    for (std::size_t failAt = 1;; ++failAt)
    {
        SCOPED_TRACE (testing::Message() << "operator new number " << failAt);
        juce::MemoryBlock block (expected.getData(), expected.getSize() / 2); // what a host's block held before

        bool thrown = false, failed = false;
        {
            const testsupport::FailingAllocationScope scope (failAt);
            try
            {
                processor.getStateInformation (block);
            }
            catch (...)
            {
                thrown = true;
            }
            failed = scope.failed();
        }

        ASSERT_FALSE (thrown);

        if (! failed)
        {
            EXPECT_EQ (block, expected);
            break;
        }

        ASSERT_TRUE (block.isEmpty() || block == expected) << block.getSize() << " bytes";
        emptied += block.isEmpty() ? 1 : 0;
    }

    EXPECT_GT (emptied, 0);
}

// States that the check accepted once and that came back as another state
// after a save: one whose written form grew past the size bound (the next
// restore refused it), and one with a repeated id (read by the first id,
// written back with the last). Restored, saved and restored again into a
// processor whose parameters were all changed, each is either refused at
// the first step, changing nothing, or comes back with the same values and
// the same written state. A text that grows on writing to just under the
// bound is taken and comes back whole.
TEST (SavedState, WhatIsTakenIsWrittenBackAndReadAgainUnchanged)
{
    const std::string growsToUnderTheBound = "<PARAMS note='" + std::string (10000, '"') + "'>" + otherValues + "</PARAMS>";
    const struct { const char* name; std::vector<char> bytes; bool taken; } rows[] = {
        { "resave-grows-past-size-bound.bin", fixture ("resave-grows-past-size-bound.bin"), false },
        { "repeated-id-value-moves-on-resave.bin", fixture ("repeated-id-value-moves-on-resave.bin"), false },
        { "grows on writing to just under the bound", blockAround (growsToUnderTheBound), true },
    };

    for (const auto& [name, bytes, taken] : rows)
    {
        SCOPED_TRACE (name);
        ASSERT_FALSE (bytes.empty());

        TolmeravinAudioProcessor first;
        setNonDefaults (first);
        const auto before = snapshot (first);

        const bool firstTaken = first.restoreState (bytes.data(), (int) bytes.size());
        EXPECT_EQ (firstTaken, taken);

        if (! firstTaken)
        {
            EXPECT_EQ (snapshot (first), before);
            continue;
        }

        const auto saved = savedState (first);
        EXPECT_LE (saved.size() - 9, (size_t) TolmeravinAudioProcessor::maxStateTextBytes);

        TolmeravinAudioProcessor second;
        setNonDefaults (second);
        EXPECT_TRUE (second.restoreState (saved.data(), (int) saved.size()));
        EXPECT_EQ (snapshot (second), snapshot (first));
        EXPECT_EQ (savedState (second), saved);
    }
}

//==============================================================================
namespace
{
// The private data as the framework's VST3 wrapper writes it after our block:
// an int64 0, the tree, the tree's size as an int64, the 15 bytes of the
// magic. The tree is given as its bytes, in the framework's binary form.
std::vector<char> privateDataAround (const std::string& tree, std::optional<uint64_t> sizeField = {})
{
    std::vector<char> bytes (8, 0);
    bytes.insert (bytes.end(), tree.begin(), tree.end());
    const auto size = sizeField.value_or (tree.size());
    for (int i = 0; i < 8; ++i)
        bytes.push_back ((char) ((size >> (8 * i)) & 0xff));
    return bytes + bytesOf ("JUCEPrivateData");
}

// The tree "JUCEPrivateData" in the framework's binary form: its type, the
// property count, each property (name, then the value's size and bytes), the
// child count. Counts and sizes are compressed ints (a byte count, then the
// bytes); a bool is one byte: 2 for true, 3 for false.
std::string privateTree (const std::string& properties, char propertyCount = 1, const std::string& type = "JUCEPrivateData",
                         const std::string& children = std::string (1, '\0'))
{
    return type + std::string (1, '\0') + std::string ("\x01") + propertyCount + properties + children;
}

const std::string bypassOn = std::string ("Bypass\0\x01\x01\x02", 10);
const std::string bypassOff = std::string ("Bypass\0\x01\x01\x03", 10);
} // namespace

// The block a VST3 host hands the component: our block, then the wrapper's
// private data. Only the private data exactly as the wrapper writes it is
// taken, with our block and its bypass together; any other private data
// (every hostile file, and each single change to the form) refuses the whole
// block, and a block of ours that is refused takes no bypass either. The
// private data of the previous build's state anchors the form.
TEST (ComponentState, PrivateDataIsTakenOnlyInTheFormTheWrapperWrites)
{
    const auto previousBuild = fixture ("previous-build-bypass-on.bin");
    ASSERT_GT (previousBuild.size(), 60u);
    const std::vector<char> writtenOn (previousBuild.end() - 60, previousBuild.end());
    ASSERT_EQ (privateDataAround (privateTree (bypassOn)), writtenOn);

    TolmeravinAudioProcessor source; // every parameter at its default
    const auto ours = savedState (source);
    const auto expected = snapshot (source);
    const auto on = privateDataAround (privateTree (bypassOn));
    const auto off = privateDataAround (privateTree (bypassOff));
    const auto refusedText = blockAround ("<PARAMS>" + otherValues); // never closed

    auto nonZeroLead = on;
    nonZeroLead[3] = 1;

    struct Row
    {
        std::string name;
        std::vector<char> bytes;
        bool taken;
        std::optional<bool> bypass;
    };

    std::vector<Row> rows = {
        { "ours, Bypass on", ours + on, true, true },
        { "ours, Bypass off", ours + off, true, false },
        { "ours without private data", ours, true, std::nullopt },
        { "private data alone", on, false, true },
        { "a refused text, Bypass off", refusedText + off, false, std::nullopt },
        { "a refused text, Bypass on", refusedText + on, false, std::nullopt },
        { "ours, Bypass on, one byte more", ours + on + bytesOf ("x"), false, std::nullopt },
        { "ours, private data twice", ours + off + on, false, std::nullopt },
        { "ours, a size one larger", ours + privateDataAround (privateTree (bypassOn), 30), false, std::nullopt },
        { "ours, a size one smaller", ours + privateDataAround (privateTree (bypassOn), 28), false, std::nullopt },
        { "ours, a size larger than the block", ours + privateDataAround (privateTree (bypassOn), 0xfffffffffffffc18ull), false, std::nullopt },
        { "ours, a size of zero", ours + privateDataAround (privateTree (bypassOn), 0), false, std::nullopt },
        { "ours, not zero before the tree", ours + nonZeroLead, false, std::nullopt },
        { "ours, the magic alone", ours + bytesOf ("JUCEPrivateData"), false, std::nullopt },
        { "ours, a tree of another type", ours + privateDataAround (privateTree (bypassOn, 1, "JUCEPrivateDatA")), false, std::nullopt },
        { "ours, a tree without properties", ours + privateDataAround (privateTree ({}, 0)), false, std::nullopt },
        { "ours, the property named otherwise", ours + privateDataAround (privateTree (std::string ("bypass\0\x01\x01\x02", 10))), false, std::nullopt },
        { "ours, the bypass as an int", ours + privateDataAround (privateTree (std::string ("Bypass\0\x01\x05\x01\x01\0\0\0", 14))), false, std::nullopt },
        { "ours, a second property", ours + privateDataAround (privateTree (bypassOn + std::string ("B\0\x01\x01\x02", 5), 2)), false, std::nullopt },
        { "ours, a child", ours + privateDataAround (privateTree (bypassOn, 1, "JUCEPrivateData", std::string ("\x01\x01x\0\0\0", 6))), false, std::nullopt },
    };

    for (const auto* name : { "wrapper-trailer-property-count-hang.bin", "wrapper-trailer-nested-children-stack-overflow.bin",
                              "wrapper-trailer-nested-children-quadratic-release.bin", "wrapper-trailer-array-count-memory.bin",
                              "wrapper-trailer-binary-2gb-alloc.bin", "wrapper-trailer-size-underflow-oob.bin",
                              "wrapper-trailer-size-past-end.bin", "wrapper-trailer-refused-text-sets-bypass-off.bin" })
    {
        rows.push_back ({ name, fixture (name), false, std::nullopt });
        rows.push_back ({ std::string ("ours, then ") + name, ours + fixture (name), false, std::nullopt });
    }

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        TolmeravinAudioProcessor processor;
        setNonDefaults (processor);
        const auto before = snapshot (processor);
        const int requestedA = processor.requestedProfileA.load();

        const auto bypass = statetext::restoreComponentState (processor, row.bytes.data(), (int) row.bytes.size());

        EXPECT_EQ (bypass, row.bypass);
        EXPECT_EQ (snapshot (processor), row.taken ? expected : before);

        if (! row.taken)
        {
            EXPECT_EQ (processor.requestedProfileA.load(), requestedA);
        }
    }
}

//==============================================================================
namespace
{
// A value of each continuous parameter whose written form is long: a float
// on the parameter's steps, written at full precision ("3.840000152587891").
const std::map<std::string, float> longWrittenValues {
    { "input", -23.37f }, { "pedalAMix", 0.2521f }, { "gateThreshold", -99.93f }, { "tight", 0.3708f },
    { "tone", 35.8f },    { "mid", 3.84f },         { "shape", 2.451f },          { "output", 8.69f },
};

std::string textOf (const std::vector<char>& block)
{
    return { block.data() + 8, block.size() - 9 };
}

// A block of ours whose root's attribute "pad" is resized so that the text
// is textBytes long.
std::vector<char> withTextSize (const std::vector<char>& block, size_t textBytes)
{
    auto text = textOf (block);
    const auto padStart = text.find ("pad=\"") + 5;
    const auto padLength = text.find ('"', padStart) - padStart;
    EXPECT_GE (textBytes + padLength, text.size());
    text.replace (padStart, padLength, textBytes + padLength - text.size(), 'p');
    return blockAround (text);
}
} // namespace

// States near the size bound of the text, as a raw host hands them over (the
// near-bound fixtures: every parameter written as the plug-in writes it,
// every one spelt short, every value "0" with several clamped, no parameter
// element), each as it is and padded to the largest text that is taken. Each
// is taken and saved; the save, taken into another processor, gives the same
// values (the framework writes an element that holds no value without one,
// unless its parameter was changed before); with every value then changed to one of the
// longest written form, the save is taken again too. What the plug-in writes
// it takes again, and the room it keeps for that is no more than the values
// at their longest. A text one byte over the bound is refused.
TEST (SavedState, NearTheSizeBoundWhatIsSavedIsTakenAgain)
{
    const auto maxText = (size_t) TolmeravinAudioProcessor::maxStateTextBytes;
    // The writer's longest numbers, 23 characters: the room kept for each value.
    const size_t longestValue = 23;
    const size_t roomForLongestValues = 13 * longestValue;

    for (const double number : { -0.0000123456789012345678, -1.2345678901234567e-308, -4.9e-324, -1.7976931348623157e308,
                                 -123456.78901234567, -0.12345678901234567 })
        ASSERT_LE ((size_t) juce::var (number).toString().length(), longestValue) << juce::var (number).toString();

    const auto takes = [] (const std::vector<char>& bytes)
    {
        TolmeravinAudioProcessor processor;
        return processor.restoreState (bytes.data(), (int) bytes.size());
    };

    for (const auto* name : { "near-bound-full.bin", "near-bound-shortnd.bin", "near-bound-short.bin", "near-bound-none.bin" })
    {
        SCOPED_TRACE (name);
        const auto file = fixture (name);
        const auto parts = statetext::splitComponentState (file.data(), (int) file.size());
        ASSERT_TRUE (parts.has_value() && parts->bypass == true);
        const std::vector<char> block (file.begin(), file.begin() + parts->processorBytes);

        // The largest text taken, padded from the fixture's.
        size_t largestTaken = textOf (block).size(), smallestRefused = maxText + 1;
        ASSERT_TRUE (takes (block));

        while (smallestRefused - largestTaken > 1)
        {
            const auto size = (largestTaken + smallestRefused) / 2;
            (takes (withTextSize (block, size)) ? largestTaken : smallestRefused) = size;
        }

        const std::pair<const char*, std::vector<char>> rows[] = {
            { "as it is", block },
            { "padded to the largest text taken", withTextSize (block, largestTaken) },
        };

        for (const auto& [row, bytes] : rows)
        {
            SCOPED_TRACE (row);
            TolmeravinAudioProcessor first;
            ASSERT_TRUE (first.restoreState (bytes.data(), (int) bytes.size()));
            const auto saved = savedState (first);

            TolmeravinAudioProcessor second;
            setNonDefaults (second);
            EXPECT_TRUE (second.restoreState (saved.data(), (int) saved.size())) << textOf (saved).size() << " bytes of text";
            EXPECT_EQ (snapshot (second), snapshot (first));

            for (const auto& [id, value] : longWrittenValues)
                setPlain (first, id.c_str(), value);

            const auto savedLong = savedState (first);
            TolmeravinAudioProcessor third;
            EXPECT_TRUE (third.restoreState (savedLong.data(), (int) savedLong.size())) << textOf (savedLong).size() << " bytes of text";
            EXPECT_EQ (snapshot (third), snapshot (first));

            if (bytes.size() == 9 + largestTaken)
            {
                EXPECT_GT (textOf (savedLong).size() + roomForLongestValues, maxText);
            }
        }

        TolmeravinAudioProcessor processor;
        setNonDefaults (processor);
        const auto before = snapshot (processor);
        const auto overTheBound = withTextSize (block, maxText + 1);
        EXPECT_FALSE (processor.restoreState (overTheBound.data(), (int) overTheBound.size()));
        EXPECT_EQ (snapshot (processor), before);
    }
}

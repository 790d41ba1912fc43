// Saved state: the parameter tree ("PARAMS") as the framework's binary XML
// block, and nothing else; through VST3, followed by the wrapper's private
// data, which is checked here too.

#include "PluginProcessor.h"
#include "StateText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

namespace
{
// The shape of a saved state, checked in one pass over the bytes before the
// framework's XML reader sees them: an optional XML declaration, then one
// element whose elements inside hold attributes only, with nothing but white
// space between the tags. Nothing else reaches the reader. JUCE 7.0.5's
// reader never returns from a processing instruction among elements that is
// followed by text, recurses until the stack overflows through an entity
// that refers to itself, and can spend minutes on entity chains; DTDs,
// entities, comments, CDATA, processing instructions and character data have
// no place in a state of ours, so none of them is let through.
//
// A text that stops before its root element is closed is refused too: the
// reader returns the elements read so far as a complete tree, and for a text
// cut inside the root's opening tag that tree has no parameters, which would
// reset every parameter to its default.
//
// The scanner reads bytes, the reader reads characters decoded from them. The
// two agree only on strict UTF-8 (see isStrictUtf8), which is checked first.
class StateTextScanner
{
public:
    // markup, when given, receives the elements read (see StateText.h).
    StateTextScanner (const char* text, int length, std::string* markupOut) noexcept
        : pos (text), end (text + length), markup (markupOut)
    {
    }

    bool hasStateShape()
    {
        skipSpace();

        if (startsWith ("<?xml") && ! readDeclaration())
            return false;

        skipSpace();

        // The root, then the tags inside it, one at a time, until it closes.
        int depth = 0;

        do
        {
            if (! readTag (depth))
                return false;

            skipSpace();
        }
        while (depth > 0);

        return pos == end;
    }

private:
    const char* pos;
    const char* const end;
    std::string* const markup;

    void record (const char* from, const char* to) const
    {
        if (markup != nullptr)
            markup->append (from, to);
    }

    void record (const char* literal) const
    {
        if (markup != nullptr)
            markup->append (literal);
    }

    static bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    // Our names are plain words. No ':', which XML allows: the framework's
    // tree reader takes an attribute named "base64:..." for binary data and
    // allocates whatever size its text names.
    static bool isNameChar (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || c == '_' || c == '-' || c == '.';
    }

    static int digitValue (char c, bool hex) noexcept
    {
        if (c >= '0' && c <= '9')
            return c - '0';

        if (hex && c >= 'a' && c <= 'f')
            return c - 'a' + 10;

        if (hex && c >= 'A' && c <= 'F')
            return c - 'A' + 10;

        return -1;
    }

    bool startsWith (const char* literal) const noexcept
    {
        const auto n = std::strlen (literal);
        return (size_t) (end - pos) >= n && std::memcmp (pos, literal, n) == 0;
    }

    bool skip (const char* literal) noexcept
    {
        if (! startsWith (literal))
            return false;

        pos += std::strlen (literal);
        return true;
    }

    void skipSpace() noexcept
    {
        while (pos != end && isSpace (*pos))
            ++pos;
    }

    bool readName (const char* recordedBefore = nullptr)
    {
        const auto* const start = pos;

        while (pos != end && isNameChar (*pos))
            ++pos;

        if (recordedBefore != nullptr)
        {
            record (recordedBefore);
            record (start, pos);
        }

        return pos != start;
    }

    // '<?xml', pseudo-attributes whose values are plain words ("1.0",
    // "UTF-8"), '?>'. The reader skips to the first "?>" without looking
    // inside, so nothing inside may look like one.
    bool readDeclaration()
    {
        pos += 5;
        return readAttributes (true) && skip ("?>");
    }

    // A start tag ("<name attributes>" or "<name attributes/>") or an end
    // tag ("</name>"); anything else after a '<' ("<!", "<?") and anything
    // but a '<' is refused.
    bool readTag (int& depth)
    {
        if (! skip ("<"))
            return false;

        if (skip ("/"))
        {
            if (depth == 0 || ! readName())
                return false;

            skipSpace();

            if (! skip (">"))
                return false;

            record ("</>");
            --depth;
            return true;
        }

        if (! readName ("<") || ! readAttributes (false))
            return false;

        if (skip ("/>"))
        {
            record ("></>");
            return true;
        }

        if (! skip (">"))
            return false;

        record (">");
        return ++depth <= TolmeravinAudioProcessor::maxStateElementDepth;
    }

    // Attributes for as long as they come, each after white space: a name,
    // '=' and a quoted value. Stops, after any white space, before whatever
    // else comes; the caller checks that.
    bool readAttributes (bool inDeclaration)
    {
        for (;;)
        {
            const auto* const beforeSpace = pos;
            skipSpace();

            if (pos == end || ! isNameChar (*pos))
                return true;

            if (pos == beforeSpace)
                return false;

            readName (inDeclaration ? nullptr : " ");
            skipSpace();

            if (! skip ("="))
                return false;

            skipSpace();

            if (! readQuotedValue (inDeclaration))
                return false;
        }
    }

    bool readQuotedValue (bool plainWord) noexcept
    {
        if (pos == end || (*pos != '"' && *pos != '\''))
            return false;

        const char quote = *pos++;

        while (pos != end && *pos != quote)
        {
            if (plainWord && ! isNameChar (*pos))
                return false;

            if (*pos != '&')
                ++pos;
            else if (! readReference())
                return false;
        }

        return skip (quote == '"' ? "\"" : "'");
    }

    // One of the five predefined entities, or a character reference to a
    // Unicode scalar value as the framework writes them (decimal, or hex
    // with a lower-case x). Any other name would send the reader to the DTD.
    bool readReference() noexcept
    {
        ++pos; // '&'

        for (const auto* entity : { "amp;", "lt;", "gt;", "quot;", "apos;" })
            if (skip (entity))
                return true;

        if (! skip ("#"))
            return false;

        const bool hex = skip ("x");
        const int maxDigits = hex ? 6 : 7; // 0x10ffff, 1114111
        std::uint32_t value = 0;
        int digits = 0;

        for (; pos != end && *pos != ';'; ++pos)
        {
            const int digit = digitValue (*pos, hex);

            if (digit < 0 || ++digits > maxDigits)
                return false;

            value = value * (hex ? 16u : 10u) + (std::uint32_t) digit;
        }

        if (digits == 0 || ! skip (";"))
            return false;

        return value != 0 && value <= 0x10ffff && (value < 0xd800 || value > 0xdfff);
    }
};

// Strict UTF-8 as RFC 3629 has it: every code point in its shortest form, no
// surrogates, nothing past U+10FFFF, no sequence cut short, no continuation
// byte without a lead. The framework's own test lets overlong forms through,
// and its decoder turns them into ASCII: C0 A2, E0 80 A2 and F0 80 80 A2 all
// read as '"', C0 80 (and a continuation byte without a lead) as the end of
// the text. On strict UTF-8, every byte below 0x80 is exactly one ASCII
// character and every sequence of bytes of 0x80 and above decodes to one
// character of U+0080 or above. The scanner lets such sequences through only
// inside values, where the reader takes them as they are: the bytes the
// scanner sees and the characters the reader sees are the same markup.
bool isStrictUtf8 (const char* text, const char* end) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*> (text);
    const auto* const stop = reinterpret_cast<const unsigned char*> (end);

    while (p != stop)
    {
        const std::uint32_t lead = *p++;

        if (lead < 0x80)
            continue;

        int following = 0;
        std::uint32_t codePoint = 0, smallest = 0;

        if ((lead & 0xe0) == 0xc0)
        {
            following = 1;
            codePoint = lead & 0x1f;
            smallest = 0x80;
        }
        else if ((lead & 0xf0) == 0xe0)
        {
            following = 2;
            codePoint = lead & 0x0f;
            smallest = 0x800;
        }
        else if ((lead & 0xf8) == 0xf0)
        {
            following = 3;
            codePoint = lead & 0x07;
            smallest = 0x10000;
        }
        else
        {
            return false; // a continuation byte without a lead, or F8..FF
        }

        if (stop - p < following)
            return false;

        for (int i = 0; i < following; ++i, ++p)
        {
            if ((*p & 0xc0) != 0x80)
                return false;

            codePoint = (codePoint << 6) | (*p & 0x3fu);
        }

        if (codePoint < smallest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;
    }

    return true;
}
} // namespace

// The framework's block header (magic, then the text length), then the text
// itself: not larger than any state of ours, strict UTF-8 (we always write
// UTF-8), and of our state's shape. The reader sees the text up to its first
// zero byte, and so do the UTF-8 test and the shape check; on strict UTF-8
// that byte is the only way to a zero character. Whatever the reader would
// not see (bytes after that zero byte, or past a length field shorter than
// the text) is refused, not skipped: we write the text and one zero byte, and
// a host may cut that short, but nothing of ours ever follows it.
bool statetext::holdsValidText (const void* data, int sizeInBytes, std::string* markup)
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

    if (textLength > TolmeravinAudioProcessor::maxStateTextBytes)
        return false;

    const auto* text = bytes + 8;
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, (size_t) textLength));
    const int readLength = zero != nullptr ? (int) (zero - text) : textLength;

    const int textEnd = 8 + readLength;

    if (textEnd != sizeInBytes && ! (textEnd + 1 == sizeInBytes && bytes[textEnd] == 0))
        return false;

    if (! isStrictUtf8 (text, text + readLength))
        return false;

    return StateTextScanner (text, readLength, markup).hasStateShape();
}

namespace
{
// Every saved value is read here, once, as a plain decimal number in any
// locale, and the parameter then takes that number. A value that is anything
// else (nan, inf, out of the double range, text) counts as missing, so the
// parameter takes its default, as it does for a tree without the value: a
// non-finite one would reach the parameter unclamped as NaN. The framework's
// own number reader never sees the text: it overflows an int on an exponent
// of ten or more digits.
void readSavedValues (juce::ValueTree& tree)
{
    static const juce::Identifier valueId ("value");

    for (auto child : tree)
    {
        if (! child.hasProperty (valueId))
            continue;

        const auto text = child.getProperty (valueId).toString().toStdString();
        const auto* const end = text.data() + text.size();
        double value = 0.0;
        const auto [stop, error] = std::from_chars (text.data(), end, value);

        if (error == std::errc() && stop == end && std::isfinite (value))
            child.setProperty (valueId, value, nullptr);
        else
            child.removeProperty (valueId, nullptr);
    }
}

// Whether an element of the tree, at any depth, carries an attribute name
// twice. The reader keeps every attribute of a repeated name, the parameter
// state reads the first and the writer keeps only the last: such a tree
// would be read as one state and written back as another. Identifiers are
// pooled, so equal names share one address.
bool hasRepeatedAttribute (const juce::ValueTree& tree)
{
    std::vector<const void*> names;
    names.reserve ((size_t) tree.getNumProperties());

    for (int i = 0; i < tree.getNumProperties(); ++i)
        names.push_back (tree.getPropertyName (i).getCharPointer().getAddress());

    std::sort (names.begin(), names.end());

    if (std::adjacent_find (names.begin(), names.end()) != names.end())
        return true;

    for (const auto& child : tree)
        if (hasRepeatedAttribute (child))
            return true;

    return false;
}

// A bound on the text that getStateInformation writes once the parameters
// have taken the tree, whatever values they are given afterwards: the tree
// as the writer renders it (escaping may make it longer than the text it was
// read from: each '"' of a value becomes "&quot;"), with each parameter's
// value at the longest the writer gives a number, and an element of that
// form for each parameter the tree lacks. That is the written form as the
// parameter state makes it: it binds each parameter to the elements of the
// tree that carry its id, writes the parameter's value into them and adds an
// element for each parameter it found none for; everything else of the tree
// is written as it stands. The bound is therefore the same for a tree and for
// every state written from it, whatever the values: a state whose bound fits
// is written within the size bound and taken again, and one whose bound does
// not fit is refused now, not at the next restore.
juce::int64 writtenTextBound (const juce::ValueTree& tree, const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    // As long as the longest number the writer makes of a double, 23
    // characters: "-0.00001234567890123457" (20 decimals below 1e-4) or
    // "-1.234567890123457e-308" (15 decimals in scientific form).
    const auto longestValue = juce::String::repeatedString ("0", 23);
    const juce::Identifier idId ("id"), valueId ("value"), parameterType ("PARAM");

    juce::StringArray ids;

    for (const auto* parameter : parameters)
        if (const auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*> (parameter))
            ids.add (withId->paramID);

    auto written = tree.createCopy();
    juce::StringArray found;

    for (auto child : written)
    {
        const auto id = child.getProperty (idId).toString();

        if (ids.contains (id))
        {
            child.setProperty (valueId, longestValue, nullptr);
            found.addIfNotAlreadyThere (id);
        }
    }

    for (const auto& id : ids)
        if (! found.contains (id))
            written.appendChild (juce::ValueTree (parameterType, { { idId, id }, { valueId, longestValue } }), nullptr);

    const auto xml = written.createXml();

    if (xml == nullptr)
        return std::numeric_limits<juce::int64>::max();

    return (juce::int64) xml->toString (juce::XmlElement::TextFormat().singleLine()).getNumBytesAsUTF8();
}

// The private data the framework's VST3 wrapper appends to every state it
// writes, made by the framework's own writer as the wrapper makes it, once
// for each value of the bypass.
const char* const privateDataMagic = "JUCEPrivateData";

juce::MemoryBlock wrapperPrivateData (bool bypass)
{
    juce::MemoryOutputStream out;
    out.writeInt64 (0);
    juce::ValueTree privateData (privateDataMagic);
    privateData.setProperty ("Bypass", juce::var (bypass), nullptr);
    privateData.writeToStream (out);
    out.writeInt64 ((juce::int64) out.getDataSize() - (juce::int64) sizeof (juce::int64));
    out << privateDataMagic;
    return out.getMemoryBlock();
}
} // namespace

static_assert (statetext::maxComponentStateBytes == 8 + TolmeravinAudioProcessor::maxStateTextBytes + 1 + 60,
               "the largest component state is our largest block and the wrapper's private data");

std::optional<statetext::ComponentStateParts> statetext::splitComponentState (const void* data, int sizeInBytes)
{
    const auto size = (size_t) juce::jmax (0, sizeInBytes);
    const auto* bytes = static_cast<const char*> (data);
    const auto magicSize = std::strlen (privateDataMagic);

    if (bytes == nullptr || size < magicSize || std::memcmp (bytes + size - magicSize, privateDataMagic, magicSize) != 0)
        return ComponentStateParts { bytes != nullptr ? (int) size : 0, {} };

    try
    {
        static const std::array<juce::MemoryBlock, 2> privateData { wrapperPrivateData (false), wrapperPrivateData (true) };

        for (const bool bypass : { false, true })
        {
            const auto& expected = privateData[bypass ? 1 : 0];

            if (size >= expected.getSize()
                && std::memcmp (bytes + size - expected.getSize(), expected.getData(), expected.getSize()) == 0)
                return ComponentStateParts { (int) (size - expected.getSize()), bypass };
        }
    }
    catch (...)
    {
    }

    return std::nullopt;
}

std::optional<bool> statetext::restoreComponentState (juce::AudioProcessor& processor, const void* data, int sizeInBytes)
{
    try
    {
        // The wrapper wraps nothing but ours.
        auto* ours = dynamic_cast<TolmeravinAudioProcessor*> (&processor);
        const auto parts = splitComponentState (data, sizeInBytes);

        if (ours == nullptr || ! parts.has_value())
            return std::nullopt;

        // Private data alone, after an empty block of ours (written when
        // memory ran out), is the bypass alone.
        if (parts->processorBytes > 0 && ! ours->restoreState (data, parts->processorBytes))
            return std::nullopt;

        return parts->bypass;
    }
    catch (...)
    {
        return std::nullopt;
    }
}

// No exception leaves this call: when memory runs out, destData is left
// empty, never part written, as for a plug-in with nothing to save. A host
// then stores no state rather than part of one, and an empty block restores
// nothing.
void TolmeravinAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    try
    {
        const auto state = parameters.copyState();

        if (state.isValid())
            if (const auto xml = state.createXml())
                copyXmlToBinary (*xml, destData);
    }
    catch (...)
    {
        destData.reset();
    }
}

void TolmeravinAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    restoreState (data, sizeInBytes);
}

bool TolmeravinAudioProcessor::restoreState (const void* data, int sizeInBytes)
{
    // Anything that is not a parameter tree of ours (too short, wrong magic,
    // bad length, bytes after the text, too large, not strict UTF-8, not of
    // our state's plain shape, broken XML, another root element, an
    // attribute given twice, a written form past the size bound) is
    // refused: the parameters keep their values and no model is rebuilt.
    // So is a state that runs out of memory: no exception leaves this call.
    // Up to the commit nothing has changed. A commit that throws part way
    // (the framework sets the parameters the tree holds, then adds those it
    // lacks, allocating as it goes) is undone from a copy taken before it, so
    // that the parameters are all old or all new, never a mix.
    juce::ValueTree previousState;
    const int previousRequestA = requestedProfileA.load();
    const int previousRequestB = requestedProfileB.load();
    bool committing = false;

    try
    {
        if (! statetext::holdsValidText (data, sizeInBytes))
            return false;

        const auto xml = getXmlFromBinary (data, sizeInBytes);

        if (xml == nullptr || ! xml->hasTagName (parameters.state.getType().toString()))
            return false;

        auto tree = juce::ValueTree::fromXml (*xml);

        if (! tree.isValid() || hasRepeatedAttribute (tree))
            return false;

        readSavedValues (tree);

        if (writtenTextBound (tree, getParameters()) > maxStateTextBytes)
            return false;

        previousState = parameters.copyState();
        committing = true;
        parameters.replaceState (tree);

        requestedProfileA = readProfileParameter (ParameterIds::pedalAProfile);
        requestedProfileB = readProfileParameter (ParameterIds::pedalBProfile);

        // Both pedals, whether or not their profile changed; unprepared, the next
        // prepareToPlay builds them anyway.
        if (prepared.load())
            requestModelReload (pedalARequestBit | pedalBRequestBit);

        return true;
    }
    catch (...)
    {
        if (! committing)
            return false;

        // Putting the old tree back takes memory too; should it run out as
        // well, nothing more can be done.
        try
        {
            parameters.replaceState (previousState);
        }
        catch (...)
        {
        }

        // A fresh processor has requested no profile yet; putting the old
        // values back requests the profiles they name.
        requestedProfileA = previousRequestA;
        requestedProfileB = previousRequestB;
        return false;
    }
}

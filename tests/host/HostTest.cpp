// Loads the built VELTRAMOND.vst3 bundle from disk through JUCE's VST3 hosting
// and checks what a DAW sees and hears: identity, parameters, saved state,
// processing at common rates and block sizes, profiles and latency.
//
// Usage: VeltramondHostTest <path to VELTRAMOND.vst3> [gtest flags]

#include <juce_audio_processors/juce_audio_processors.h>

// The program list and the bus arrangements a host asks for are only visible
// through the VST3 interfaces themselves.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <pluginterfaces/vst/vstspeaker.h>
#include <public.sdk/source/common/memorystream.h>
#pragma GCC diagnostic pop

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace
{
// The processor time the calling thread has used, in seconds.
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}
} // namespace

namespace
{
juce::String bundlePath;

//==============================================================================
// The host: one format manager and the description of the plug-in found in
// the bundle. Lives inside main(), between JUCE's set-up and shut-down.
class Host
{
public:
    Host()
    {
        formats.addFormat (new juce::VST3PluginFormat());

        for (auto* format : formats.getFormats())
            format->findAllTypesForFile (types, bundlePath);
    }

    const juce::OwnedArray<juce::PluginDescription>& getTypes() const { return types; }

    std::unique_ptr<juce::AudioPluginInstance> createInstance (double sampleRate = 44100.0, int blockSize = 512)
    {
        if (types.isEmpty())
            return {};

        juce::String error;
        auto plugin = formats.createPluginInstance (*types[0], sampleRate, blockSize, error);
        EXPECT_NE (plugin, nullptr) << error;
        return plugin;
    }

    static Host* instance;

private:
    juce::AudioPluginFormatManager formats;
    juce::OwnedArray<juce::PluginDescription> types;
};

Host* Host::instance = nullptr;

// Lets the plug-in's messages (latency changes, parameter dispatch) arrive.
void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

//==============================================================================
// Parameter ids as a VST3 host sees them: the wrapper hashes the plug-in's
// text id and clears the top bit.
juce::String vst3ParameterId (const char* textId)
{
    return juce::String ((juce::uint32) juce::String (textId).hashCode() & 0x7fffffffu);
}

const juce::String bypassParameterId = juce::String ((juce::uint32) 0x62797073u); // 'byps'

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& hostId)
{
    for (auto* p : plugin.getParameters())
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (withId->getParameterID() == hostId)
                return p;
    return nullptr;
}

juce::AudioProcessorParameter& parameter (juce::AudioPluginInstance& plugin, const char* textId)
{
    auto* p = findParameter (plugin, vst3ParameterId (textId));
    if (p == nullptr)
        throw std::runtime_error (std::string ("host sees no parameter ") + textId);
    return *p;
}

// Sets a parameter the way a host's automation or generic editor does.
void setParameter (juce::AudioPluginInstance& plugin, const char* textId, float normalised)
{
    auto& p = parameter (plugin, textId);
    p.beginChangeGesture();
    p.setValueNotifyingHost (normalised);
    p.endChangeGesture();
}

float profileValue (int index) { return (float) index / 19.0f; }

//==============================================================================
struct Signal
{
    std::vector<float> samples;
    bool finite = true;
};

// Runs a mono signal (copied to every input channel) through the plug-in in
// blocks of the given sizes (cycled). Returns output channel 0 and whether
// every output sample of every channel was finite.
Signal run (juce::AudioPluginInstance& plugin, const std::vector<float>& input, std::vector<int> blockSizes)
{
    const auto ins = plugin.getTotalNumInputChannels();
    const auto outs = plugin.getTotalNumOutputChannels();
    const auto largest = *std::max_element (blockSizes.begin(), blockSizes.end());
    juce::AudioBuffer<float> buffer (std::max (1, std::max (ins, outs)), largest);
    juce::MidiBuffer midi;

    Signal out;
    out.samples.reserve (input.size());

    for (std::size_t start = 0, b = 0; start < input.size(); ++b)
    {
        const auto n = (int) std::min<std::size_t> ((std::size_t) blockSizes[b % blockSizes.size()], input.size() - start);
        buffer.setSize (buffer.getNumChannels(), n, false, false, true);
        buffer.clear();
        for (int c = 0; c < ins; ++c)
            buffer.copyFrom (c, 0, input.data() + start, n);

        plugin.processBlock (buffer, midi);

        for (int c = 0; c < outs; ++c)
            for (int i = 0; i < n; ++i)
                out.finite = out.finite && std::isfinite (buffer.getSample (c, i));
        if (outs > 0)
            out.samples.insert (out.samples.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        else
            out.samples.insert (out.samples.end(), (std::size_t) n, 0.0f);
        start += (std::size_t) n;
    }
    return out;
}

double rms (const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (auto i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) std::max<std::size_t> (1, to - from));
}

double rmsOfDifference (const std::vector<float>& a, const std::vector<float>& b, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (auto i = from; i < to; ++i)
        sum += ((double) a[i] - b[i]) * ((double) a[i] - b[i]);
    return std::sqrt (sum / (double) std::max<std::size_t> (1, to - from));
}

double toDb (double x) { return 20.0 * std::log10 (std::max (x, 1.0e-12)); }

// Plucked strings (Karplus-Strong): an open-chord strum, then single notes,
// at about -10 dBFS peak. Deterministic.
std::vector<float> guitarSignal (double sampleRate, double seconds)
{
    std::vector<double> mix ((std::size_t) (seconds * sampleRate), 0.0);
    std::uint32_t seed = 12345;
    const auto noise = [&seed]
    {
        seed = seed * 1664525u + 1013904223u;
        return (double) (seed >> 8) / (double) (1u << 24) * 2.0 - 1.0;
    };

    const auto pluck = [&] (double frequency, double startSeconds, double amplitude)
    {
        const auto period = std::max<std::size_t> (2, (std::size_t) std::lround (sampleRate / frequency));
        std::vector<double> ring (period);
        for (auto& s : ring)
            s = amplitude * noise();
        const auto start = (std::size_t) (startSeconds * sampleRate);
        for (std::size_t i = 0; start + i < mix.size(); ++i)
        {
            const auto k = i % period;
            const auto next = (k + 1) % period;
            mix[start + i] += ring[k];
            ring[k] = 0.996 * 0.5 * (ring[k] + ring[next]);
        }
    };

    const double strum[] = { 82.41, 110.0, 146.83, 196.0, 246.94, 329.63 };
    for (int i = 0; i < 6; ++i)
        pluck (strum[i], 0.05 + 0.012 * i, 0.3);
    const double riff[] = { 82.41, 98.0, 110.0, 123.47, 110.0, 98.0, 82.41, 73.42 };
    for (int i = 0; i < 8; ++i)
        pluck (riff[i], 1.0 + 0.25 * i, 0.5);

    const auto peak = std::max (1.0e-9, std::abs (*std::max_element (mix.begin(), mix.end(), [] (double a, double b) { return std::abs (a) < std::abs (b); })));
    std::vector<float> out (mix.size());
    for (std::size_t i = 0; i < mix.size(); ++i)
        out[i] = (float) (0.3 * mix[i] / peak);
    return out;
}

std::size_t indexOfPeak (const std::vector<float>& x)
{
    return (std::size_t) std::distance (x.begin(), std::max_element (x.begin(), x.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); }));
}

//==============================================================================
class HostTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (Host::instance, nullptr);
        ASSERT_EQ (Host::instance->getTypes().size(), 1) << "no VST3 plug-in found in " << bundlePath;
    }

    std::unique_ptr<juce::AudioPluginInstance> create() { return Host::instance->createInstance(); }

    // prepareToPlay as a host does, then lets the plug-in's notifications
    // (latency) reach the host. Like JUCE's own plug-in host, it switches
    // every bus on first, so the audio tests do not depend on the buses'
    // default state (which has its own test).
    static void prepare (juce::AudioPluginInstance& plugin, double sampleRate, int blockSize)
    {
        plugin.enableAllBuses();
        plugin.setNonRealtime (false);
        plugin.prepareToPlay (sampleRate, blockSize);
        pumpMessages (150);
    }
};

TEST_F (HostTest, FindsOnePluginWithItsIdentity)
{
    const auto& d = *Host::instance->getTypes()[0];
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_EQ (d.name, "VELTRAMOND");
    EXPECT_EQ (d.descriptiveName, "VELTRAMOND");
    EXPECT_EQ (d.manufacturerName, "Ferrowyn Sound");
    EXPECT_EQ (d.version, "3.2.0");
    EXPECT_TRUE (d.category.contains ("Fx")) << d.category;
    EXPECT_FALSE (d.isInstrument);

    // The component's class id, as four words: two fixed words, then the
    // manufacturer and plug-in codes. The host keeps a hash of them.
    const juce::uint32 words[] = { 0xABCDEF01u, 0x9182FAEBu, 0x4672776Eu /* Frwn */, 0x766C546Du /* vlTm */ };
    juce::uint32 hash = 0;
    for (auto w : words)
        hash = hash * 31u + w;
    EXPECT_EQ (d.uniqueId, (int) hash);

    auto plugin = create();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "VELTRAMOND");
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
}

// A host that honours the buses' default state (as JUCE's hosting does) must
// get a stereo effect without switching anything on.
TEST_F (HostTest, MainBusesAreStereoAndActiveByDefault)
{
    auto plugin = create();
    ASSERT_NE (plugin, nullptr);
    ASSERT_EQ (plugin->getBusCount (true), 1);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Output");
    EXPECT_TRUE (plugin->getBus (true, 0)->isEnabledByDefault());
    EXPECT_TRUE (plugin->getBus (false, 0)->isEnabledByDefault());
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);
}

// The plug-in's component behind a JUCE-hosted instance.
Steinberg::Vst::IComponent* componentOf (juce::AudioPluginInstance& plugin)
{
    struct ComponentFinder : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } finder;
    plugin.getExtensions (finder);
    return finder.component;
}

// The names in the plug-in's VST3 program lists, read through IUnitInfo as a
// VST3 host or validator does.
juce::StringArray programListNames (juce::AudioPluginInstance& plugin)
{
    auto* component = componentOf (plugin);

    juce::StringArray names;
    if (component == nullptr)
        return names;

    void* units = nullptr;
    if (component->queryInterface (Steinberg::Vst::IUnitInfo::iid, &units) != Steinberg::kResultOk || units == nullptr)
        return names;

    auto* unitInfo = static_cast<Steinberg::Vst::IUnitInfo*> (units);
    for (Steinberg::int32 list = 0; list < unitInfo->getProgramListCount(); ++list)
    {
        Steinberg::Vst::ProgramListInfo info {};
        if (unitInfo->getProgramListInfo (list, info) != Steinberg::kResultOk)
            continue;
        for (Steinberg::int32 program = 0; program < info.programCount; ++program)
        {
            Steinberg::Vst::String128 name {};
            if (unitInfo->getProgramName (info.id, program, name) == Steinberg::kResultOk)
                names.add (juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name))));
            else
                names.add ({});
        }
    }
    unitInfo->release();
    return names;
}

// The wrapper publishes the single program in a program list; VST3
// validators reject a program without a name.
TEST_F (HostTest, ProgramListHasANamedFirstProgram)
{
    auto plugin = create();
    ASSERT_NE (plugin, nullptr);
    const auto names = programListNames (*plugin);
    ASSERT_GE (names.size(), 1);
    EXPECT_FALSE (names[0].trim().isEmpty());
}

//==============================================================================
// A host of its own on the component's raw interfaces, as a DAW drives it:
// asks for bus arrangements while the component is inactive, switches the
// main audio buses on, activates it and processes blocks whose buses each
// carry two channels, whatever was agreed.
// A host's automation point: the parameter's new value, sent with the
// process call of the given block, at a sample offset inside it.
struct AutomationPoint
{
    Steinberg::Vst::ParamID id = 0;
    Steinberg::Vst::ParamValue value = 0.0;
    Steinberg::int32 sampleOffset = 0;
    int block = 0;
};

class RawVst3Host
{
public:
    explicit RawVst3Host (juce::AudioPluginInstance& plugin) : component (componentOf (plugin))
    {
        void* found = nullptr;
        if (component != nullptr
            && component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, &found) == Steinberg::kResultOk)
            processor = static_cast<Steinberg::Vst::IAudioProcessor*> (found);

        // The JUCE host instance may have set the component up already; a
        // host asks for arrangements only while it is inactive.
        if (processor != nullptr)
        {
            processor->setProcessing (false);
            component->setActive (false);
        }
    }

    ~RawVst3Host()
    {
        if (processor == nullptr)
            return;

        processor->setProcessing (false);
        component->setActive (false);
        processor->release();
    }

    RawVst3Host (const RawVst3Host&) = delete;
    RawVst3Host& operator= (const RawVst3Host&) = delete;

    bool isValid() const { return processor != nullptr; }

    Steinberg::tresult requestArrangements (Steinberg::Vst::SpeakerArrangement in, Steinberg::Vst::SpeakerArrangement out)
    {
        return processor->setBusArrangements (&in, 1, &out, 1);
    }

    Steinberg::Vst::SpeakerArrangement arrangement (Steinberg::Vst::BusDirection direction)
    {
        Steinberg::Vst::SpeakerArrangement result = 0;
        EXPECT_EQ (processor->getBusArrangement (direction, 0, result), Steinberg::kResultTrue);
        return result;
    }

    // Main buses on, then processing set up and started, live (kRealtime)
    // or rendering (kOffline).
    void start (double sampleRate, int maximumBlockSize, Steinberg::int32 mode = Steinberg::Vst::kRealtime)
    {
        processMode = mode;

        EXPECT_EQ (component->activateBus (Steinberg::Vst::kAudio, Steinberg::Vst::kInput, 0, true), Steinberg::kResultTrue);
        EXPECT_EQ (component->activateBus (Steinberg::Vst::kAudio, Steinberg::Vst::kOutput, 0, true), Steinberg::kResultTrue);

        Steinberg::Vst::ProcessSetup setup {};
        setup.processMode = processMode;
        setup.symbolicSampleSize = Steinberg::Vst::kSample32;
        setup.maxSamplesPerBlock = maximumBlockSize;
        setup.sampleRate = sampleRate;
        EXPECT_EQ (processor->setupProcessing (setup), Steinberg::kResultTrue);
        EXPECT_EQ (component->setActive (true), Steinberg::kResultOk);
        EXPECT_EQ (processor->setProcessing (true), Steinberg::kResultTrue);
    }

    // Plays left and right (of equal length) through two-channel buses in
    // blocks of the given size; returns the output's two channels. A
    // parameter change, when given, goes with the process call of its block,
    // as a host's automation does.
    std::array<std::vector<float>, 2> play (const std::vector<float>& left, const std::vector<float>& right, int blockSize,
                                            const AutomationPoint* change = nullptr)
    {
        std::array<std::vector<float>, 2> out;
        for (auto& channel : out)
            channel.assign (left.size(), 0.0f);

        std::array<std::vector<float>, 2> inBlock, outBlock;
        for (auto* channels : { &inBlock, &outBlock })
            for (auto& channel : *channels)
                channel.resize ((std::size_t) blockSize);

        for (std::size_t start = 0; start < left.size(); start += (std::size_t) blockSize)
        {
            const auto n = std::min ((std::size_t) blockSize, left.size() - start);
            std::copy_n (left.begin() + (long) start, n, inBlock[0].begin());
            std::copy_n (right.begin() + (long) start, n, inBlock[1].begin());
            for (auto& channel : outBlock)
                std::fill (channel.begin(), channel.end(), 0.0f);

            float* inPointers[] = { inBlock[0].data(), inBlock[1].data() };
            float* outPointers[] = { outBlock[0].data(), outBlock[1].data() };
            Steinberg::Vst::AudioBusBuffers inBus, outBus;
            inBus.numChannels = 2;
            inBus.channelBuffers32 = inPointers;
            outBus.numChannels = 2;
            outBus.channelBuffers32 = outPointers;

            Steinberg::Vst::ProcessData data;
            data.processMode = processMode;
            data.symbolicSampleSize = Steinberg::Vst::kSample32;
            data.numSamples = (Steinberg::int32) n;
            data.numInputs = 1;
            data.numOutputs = 1;
            data.inputs = &inBus;
            data.outputs = &outBus;

            OnePointChanges changes;
            if (change != nullptr && start == (std::size_t) change->block * (std::size_t) blockSize)
            {
                changes.queue.point = *change;
                data.inputParameterChanges = &changes;
            }

            EXPECT_EQ (processor->process (data), Steinberg::kResultTrue);

            for (std::size_t c = 0; c < 2; ++c)
                std::copy_n (outBlock[c].begin(), n, out[c].begin() + (long) start);
        }
        return out;
    }

    // play() on another thread, which must return within its own limit. When
    // it does not, the component is deactivated (the plug-in's release ends
    // any wait of a block), so that a failing test ends; nothing is returned.
    std::array<std::vector<float>, 2> playWithin (std::chrono::seconds limit, const std::vector<float>& left,
                                                  const std::vector<float>& right, int blockSize,
                                                  const AutomationPoint* change = nullptr)
    {
        auto blocks = std::async (std::launch::async, [&] { return play (left, right, blockSize, change); });

        if (blocks.wait_for (limit) == std::future_status::ready)
            return blocks.get();

        ADD_FAILURE() << "the blocks did not return within " << limit.count() << " s";
        component->setActive (false);
        blocks.wait();
        return {};
    }

private:
    // One parameter's one point in one process call. Lives on the stack for
    // the call: reference counting does nothing. (The SDK's interfaces have
    // no virtual destructors; they are released, never deleted.)
   #pragma GCC diagnostic push
   #pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
    template <typename Interface>
    struct OnStack : public Interface
    {
        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID asked, void** object) override
        {
            if (Steinberg::FUnknownPrivate::iidEqual (asked, Interface::iid)
                || Steinberg::FUnknownPrivate::iidEqual (asked, Steinberg::FUnknown::iid))
            {
                *object = this;
                return Steinberg::kResultOk;
            }
            *object = nullptr;
            return Steinberg::kNoInterface;
        }
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }
    };

    struct OnePointQueue : public OnStack<Steinberg::Vst::IParamValueQueue>
    {
        AutomationPoint point;

        Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return point.id; }
        Steinberg::int32 PLUGIN_API getPointCount() override { return 1; }
        Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                                Steinberg::Vst::ParamValue& value) override
        {
            if (index != 0)
                return Steinberg::kResultFalse;
            sampleOffset = point.sampleOffset;
            value = point.value;
            return Steinberg::kResultTrue;
        }
        Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32, Steinberg::Vst::ParamValue, Steinberg::int32&) override
        {
            return Steinberg::kResultFalse;
        }
    };

    struct OnePointChanges : public OnStack<Steinberg::Vst::IParameterChanges>
    {
        OnePointQueue queue;

        Steinberg::int32 PLUGIN_API getParameterCount() override { return 1; }
        Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 index) override
        {
            return index == 0 ? &queue : nullptr;
        }
        Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const Steinberg::Vst::ParamID&, Steinberg::int32&) override
        {
            return nullptr;
        }
    };
   #pragma GCC diagnostic pop

    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    Steinberg::int32 processMode = Steinberg::Vst::kRealtime;
};

// An export in a fresh instance: parameters set as a project holds them,
// processing set up offline, then the input played on both channels through
// the component's own interfaces, within a time limit.
std::array<std::vector<float>, 2> renderOffline (std::unique_ptr<juce::AudioPluginInstance> plugin,
                                                 const std::vector<std::pair<const char*, float>>& settings,
                                                 double rate, int blockSize, const std::vector<float>& input,
                                                 const AutomationPoint* point = nullptr)
{
    EXPECT_NE (plugin, nullptr);
    if (plugin == nullptr)
        return {};

    for (const auto& [id, value] : settings)
        setParameter (*plugin, id, value);
    pumpMessages (50);

    RawVst3Host host (*plugin);
    EXPECT_TRUE (host.isValid());
    if (! host.isValid())
        return {};

    host.start (rate, blockSize, Steinberg::Vst::kOffline);
    return host.playWithin (std::chrono::seconds (60), input, input, blockSize, point);
}

// A guitar on a mono track in a host that asks for mono buses there (Ardour
// in Strict I/O) but passes two channels per bus: the request is declined,
// the buses stay stereo, and the guitar comes out as after a plain stereo
// request. An instance that took the request would agree on mono and then
// silence every block whose buffers do not match it.
TEST_F (HostTest, MonoBusRequestsAreDeclinedAndTheGuitarSounds)
{
    using Steinberg::Vst::SpeakerArrangement;
    namespace Arr = Steinberg::Vst::SpeakerArr;
    const int blockSize = 512;

    const auto playAfterRequest = [&] (double rate, SpeakerArrangement in, SpeakerArrangement out,
                                       const std::vector<float>& left, const std::vector<float>& right)
    {
        std::array<std::vector<float>, 2> result;
        auto plugin = create(); // never prepared through JUCE: the raw host alone drives it
        EXPECT_NE (plugin, nullptr);
        if (plugin == nullptr)
            return result;

        RawVst3Host host (*plugin);
        EXPECT_TRUE (host.isValid());
        if (! host.isValid())
            return result;

        const auto answer = host.requestArrangements (in, out);
        if (in == Arr::kStereo && out == Arr::kStereo)
            EXPECT_EQ (answer, Steinberg::kResultTrue);
        else
            EXPECT_NE (answer, Steinberg::kResultTrue);
        EXPECT_EQ (host.arrangement (Steinberg::Vst::kInput), Arr::kStereo);
        EXPECT_EQ (host.arrangement (Steinberg::Vst::kOutput), Arr::kStereo);

        host.start (rate, blockSize);
        return host.play (left, right, blockSize);
    };

    const struct { const char* name; SpeakerArrangement in, out; } requests[] = {
        { "mono to mono", Arr::kMono, Arr::kMono },
        { "mono to stereo", Arr::kMono, Arr::kStereo },
        { "stereo to mono", Arr::kStereo, Arr::kMono },
    };

    for (const double rate : { 44100.0, 96000.0 })
    {
        const auto guitar = guitarSignal (rate, 2.0);
        const std::vector<float> silence (guitar.size(), 0.0f);
        const auto from = (std::size_t) (0.5 * rate);

        std::array<std::vector<float>, 2> reference;
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, stereo to stereo");
            reference = playAfterRequest (rate, Arr::kStereo, Arr::kStereo, guitar, silence);
            ASSERT_EQ (reference[0].size(), guitar.size());
            ASSERT_GT (toDb (rms (reference[0], from, guitar.size())), -40.0) << "the guitar sounds on the left";
        }

        for (const auto& request : requests)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << request.name);
            const auto played = playAfterRequest (rate, request.in, request.out, guitar, silence);
            ASSERT_EQ (played[0].size(), guitar.size());

            EXPECT_GT (toDb (rms (played[0], from, guitar.size())), -40.0) << "the guitar sounds on the left";
            for (std::size_t c = 0; c < 2; ++c)
            {
                float largest = 0.0f;
                for (std::size_t i = 0; i < guitar.size(); ++i)
                    largest = std::max (largest, std::abs (played[c][i] - reference[c][i]));
                EXPECT_LE (largest, 1.0e-6f) << "output channel " << c << " differs from the stereo request's";
            }
        }
    }
}

// An export: the host renders offline (kOffline) and automates pedal A's
// profile with a point inside a block. The change is heard from the block
// that carried it, and two renders in fresh instances are bit-identical.
// The models take far longer to build than a block takes to render, so a
// plug-in that built them in the background would play the old profile on
// for many blocks, for a different number each time.
TEST_F (HostTest, AnOfflineRenderFollowsProfileAutomationAndRepeatsExactly)
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 512;
    constexpr int changeBlock = 40;

    const auto guitar = guitarSignal (rate, 1.5);
    const auto profileA = (Steinberg::Vst::ParamID) juce::String (vst3ParameterId ("pedalAProfile")).getLargeIntValue();
    const AutomationPoint change { profileA, profileValue (7), 100, changeBlock };

    const auto render = [&] (const AutomationPoint* point)
    {
        return renderOffline (create(), { { "pedalAMix", 1.0f } }, rate, blockSize, guitar, point);
    };

    const auto first = render (&change);
    const auto second = render (&change);
    const auto unchanged = render (nullptr);
    ASSERT_EQ (first[0].size(), guitar.size());
    ASSERT_EQ (second[0].size(), guitar.size());
    ASSERT_EQ (unchanged[0].size(), guitar.size());

    const auto changeStart = (std::size_t) changeBlock * blockSize;
    for (std::size_t c = 0; c < 2; ++c)
    {
        SCOPED_TRACE (testing::Message() << "output channel " << c);

        std::size_t firstDifference = guitar.size();
        for (std::size_t i = 0; i < guitar.size() && firstDifference == guitar.size(); ++i)
            if (first[c][i] != second[c][i])
                firstDifference = i;
        EXPECT_EQ (firstDifference, guitar.size()) << "the renders differ from block " << firstDifference / blockSize;

        EXPECT_EQ (rmsOfDifference (first[c], unchanged[c], 0, changeStart), 0.0) << "before the change";
        EXPECT_GT (toDb (rmsOfDifference (first[c], unchanged[c], changeStart, changeStart + blockSize)),
                   toDb (rms (unchanged[c], changeStart, changeStart + blockSize)) - 30.0)
            << "the new profile is heard in the block that carried the change";
    }
}

//==============================================================================
enum class Kind
{
    number,
    choice,
    toggle
};

struct ExpectedParameter
{
    const char* id;
    const char* name;
    const char* label;
    Kind kind;
    float minimum, maximum, defaultValue; // plain values; for a choice the item index
    float defaultNormalised;
};

// The thirteen parameters in host order.
const ExpectedParameter expectedParameters[] = {
    { "input", "Input", "", Kind::number, -24.0f, 24.0f, 0.0f, 0.5f },
    { "pedalAProfile", "Pedal A", "", Kind::choice, 0.0f, 19.0f, 16.0f, 16.0f / 19.0f },
    { "pedalAMix", "A Mix", "", Kind::number, 0.0f, 1.0f, 0.5f, 0.5f },
    { "pedalABypass", "A Bypass", "", Kind::toggle, 0.0f, 1.0f, 0.0f, 0.0f },
    { "pedalBProfile", "Pedal B", "", Kind::choice, 0.0f, 19.0f, 3.0f, 3.0f / 19.0f },
    { "pedalBBypass", "B Bypass", "", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f },
    { "gateThreshold", "Gate Thresh", "", Kind::number, -100.0f, 0.0f, -70.0f, 0.3f },
    { "gateActive", "Gate On", "", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f },
    { "tight", "Tight", "", Kind::number, 0.0f, 0.6f, 0.0f, 0.0f },
    { "tone", "Tone", "%", Kind::number, -100.0f, 100.0f, 0.0f, 0.5f },
    { "mid", "Mid", "dB", Kind::number, -8.0f, 8.0f, 0.0f, 0.5f },
    { "shape", "Shape", "Q", Kind::number, 0.35f, 4.0f, 1.0f, 0.5f },
    { "output", "Output", "", Kind::number, -12.0f, 12.0f, 0.0f, 0.5f },
};

const char* const profileNames[] = { "CHNK", "CRAG", "CRPT", "DREG", "FLSH", "FUME", "GRVE", "GUNK", "GUTD", "HRSH",
                                     "HUSK", "HVRT", "MORG", "MUSH", "OOZE", "SAWN", "SCUM", "SEPT", "SPLT", "WORM" };

TEST_F (HostTest, ParametersAsTheHostSeesThem)
{
    auto plugin = create();
    ASSERT_NE (plugin, nullptr);
    const auto& params = plugin->getParameters();
    ASSERT_EQ (params.size(), 14) << "thirteen parameters and the wrapper's bypass";

    for (int i = 0; i < 13; ++i)
    {
        const auto& e = expectedParameters[i];
        SCOPED_TRACE (e.id);
        auto* p = params[i];
        auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        ASSERT_NE (withId, nullptr);

        EXPECT_EQ (withId->getParameterID(), vst3ParameterId (e.id));
        EXPECT_EQ (p->getName (100), e.name);
        EXPECT_EQ (p->getLabel(), e.label);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_NEAR (p->getDefaultValue(), e.defaultNormalised, 1.0e-5);
        EXPECT_NEAR (p->getValue(), e.defaultNormalised, 1.0e-5);

        const auto textAt = [p] (float v) { return p->getText (v, 100); };
        switch (e.kind)
        {
            case Kind::number:
            {
                EXPECT_FALSE (p->isDiscrete());
                const auto tolerance = 1.0e-3f * (e.maximum - e.minimum);
                EXPECT_NEAR (textAt (0.0f).getFloatValue(), e.minimum, tolerance) << textAt (0.0f);
                EXPECT_NEAR (textAt (1.0f).getFloatValue(), e.maximum, tolerance) << textAt (1.0f);
                EXPECT_NEAR (textAt (p->getDefaultValue()).getFloatValue(), e.defaultValue, tolerance);
                break;
            }
            case Kind::choice:
                EXPECT_TRUE (p->isDiscrete());
                EXPECT_EQ (p->getNumSteps(), 20);
                for (int k = 0; k < 20; ++k)
                    EXPECT_EQ (textAt (profileValue (k)), profileNames[k]);
                EXPECT_EQ (textAt (p->getDefaultValue()), profileNames[(int) e.defaultValue]);
                break;
            case Kind::toggle:
                EXPECT_TRUE (p->isDiscrete());
                EXPECT_EQ (p->getNumSteps(), 2);
                EXPECT_EQ (textAt (0.0f), "Off");
                EXPECT_EQ (textAt (1.0f), "On");
                break;
        }
    }

    // "shape" puts 1.0 at the middle of its range.
    auto& shape = parameter (*plugin, "shape");
    EXPECT_NEAR (shape.getText (0.5f, 100).getFloatValue(), 1.0f, 0.002f);
    EXPECT_NEAR (shape.getText (0.25f, 100).getFloatValue(), 0.466f, 0.002f);

    // The wrapper's own bypass comes last and is the host's bypass.
    auto* bypass = params[13];
    EXPECT_EQ (dynamic_cast<juce::HostedAudioProcessorParameter*> (bypass)->getParameterID(), bypassParameterId);
    EXPECT_EQ (bypass->getName (100), "Bypass");
    EXPECT_EQ (bypass->getDefaultValue(), 0.0f);
    EXPECT_EQ (bypass->getValue(), 0.0f);
    EXPECT_EQ (bypass->getNumSteps(), 2);
    EXPECT_EQ (plugin->getBypassParameter(), bypass);
}

//==============================================================================
// Changed values, as normalised host values.
struct ParameterChange
{
    const char* id;
    float value;
};

const ParameterChange stateChanges[] = {
    { "input", 0.75f },            // +12 dB
    { "pedalAProfile", profileValue (5) },
    { "pedalAMix", 0.8f },
    { "pedalBProfile", profileValue (19) },
    { "pedalBBypass", 0.0f },
    { "gateThreshold", 0.5f },     // -50 dB
    { "gateActive", 0.0f },
    { "tight", 0.5f },
    { "tone", 0.25f },
    { "mid", 0.9f },
    { "shape", 0.25f },
    { "output", 0.25f },           // -6 dB
};

void expectDefaults (juce::AudioPluginInstance& plugin)
{
    for (const auto& e : expectedParameters)
        EXPECT_NEAR (parameter (plugin, e.id).getValue(), e.defaultNormalised, 1.0e-4) << e.id;
}

TEST_F (HostTest, StateSurvivesIntoAFreshInstance)
{
    juce::MemoryBlock saved;
    {
        auto plugin = create();
        ASSERT_NE (plugin, nullptr);
        prepare (*plugin, 48000.0, 512);
        for (const auto& change : stateChanges)
            setParameter (*plugin, change.id, change.value);
        run (*plugin, std::vector<float> (2048, 0.0f), { 512 });
        pumpMessages (50);
        plugin->getStateInformation (saved);
        plugin->releaseResources();
    }
    ASSERT_GT (saved.getSize(), 0u);

    auto fresh = create();
    ASSERT_NE (fresh, nullptr);
    expectDefaults (*fresh);
    fresh->setStateInformation (saved.getData(), (int) saved.getSize());
    pumpMessages (50);

    for (const auto& change : stateChanges)
        EXPECT_NEAR (parameter (*fresh, change.id).getValue(), change.value, 1.0e-3) << change.id;
    EXPECT_EQ (parameter (*fresh, "pedalAProfile").getText (parameter (*fresh, "pedalAProfile").getValue(), 100), "FUME");

    // The restored instance plays, and saves what it was given.
    prepare (*fresh, 44100.0, 512);
    EXPECT_TRUE (run (*fresh, guitarSignal (44100.0, 0.5), { 512 }).finite);
    juce::MemoryBlock again;
    fresh->getStateInformation (again);
    auto third = create();
    ASSERT_NE (third, nullptr);
    third->setStateInformation (again.getData(), (int) again.getSize());
    pumpMessages (50);
    for (const auto& change : stateChanges)
        EXPECT_NEAR (parameter (*third, change.id).getValue(), change.value, 1.0e-3) << change.id;
}

// The host hands the plug-in's component whatever the project file holds.
// Blocks that are not the plug-in's saved state must change nothing.
TEST_F (HostTest, BadComponentStateChangesNothing)
{
    const auto hostState = [] (const juce::MemoryBlock& componentState)
    {
        juce::XmlElement state ("VST3PluginState");
        state.createNewChildElement ("IComponent")->addTextElement (componentState.toBase64Encoding());
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (state, block);
        return block;
    };

    juce::MemoryBlock foreignRoot;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("SOMETHING_ELSE"), foreignRoot);

    juce::MemoryBlock truncated;
    {
        juce::XmlElement params ("PARAMS");
        params.createNewChildElement ("PARAM")->setAttribute ("id", "input");
        juce::AudioProcessor::copyXmlToBinary (params, truncated);
        truncated.setSize (truncated.getSize() / 2);
    }

    juce::MemoryBlock noise (977);
    juce::Random random (99);
    random.fillBitsRandomly (noise.getData(), noise.getSize());

    juce::MemoryBlock wrongMagic (foreignRoot);
    static_cast<char*> (wrongMagic.getData())[0] = 'X';

    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "foreign root", foreignRoot },
        { "truncated XML", truncated },
        { "random bytes", noise },
        { "wrong magic", wrongMagic },
        { "eight bytes", juce::MemoryBlock (foreignRoot.getData(), 8) },
    };

    for (const auto& [name, block] : cases)
    {
        SCOPED_TRACE (name);
        auto plugin = create();
        ASSERT_NE (plugin, nullptr);
        const auto state = hostState (block);
        plugin->setStateInformation (state.getData(), (int) state.getSize());
        pumpMessages (20);
        expectDefaults (*plugin);

        // And it still plays.
        prepare (*plugin, 48000.0, 256);
        EXPECT_TRUE (run (*plugin, guitarSignal (48000.0, 0.25), { 256 }).finite);
    }
}

// Out-of-range or non-numeric values in a saved state must not leave a
// parameter outside its range (a host would show and automate that value).
// Every parameter meets every hostile value once.
TEST_F (HostTest, StateWithHostileValuesKeepsParametersInRange)
{
    const char* const values[] = { "1e30", "nan", "-1e30", "inf", "-inf", "abc" };

    for (int offset = 0; offset < 6; ++offset)
    {
        juce::XmlElement params ("PARAMS");
        int i = 0;
        for (const auto& e : expectedParameters)
        {
            auto* p = params.createNewChildElement ("PARAM");
            p->setAttribute ("id", e.id);
            p->setAttribute ("value", values[(i++ + offset) % 6]);
        }
        juce::MemoryBlock component;
        juce::AudioProcessor::copyXmlToBinary (params, component);

        juce::XmlElement state ("VST3PluginState");
        state.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (state, block);

        auto plugin = create();
        ASSERT_NE (plugin, nullptr);
        plugin->setStateInformation (block.getData(), (int) block.getSize());
        pumpMessages (20);

        i = 0;
        for (const auto& e : expectedParameters)
        {
            const auto value = parameter (*plugin, e.id).getValue();
            EXPECT_TRUE (std::isfinite (value) && value >= 0.0f && value <= 1.0f)
                << e.id << " restored from \"" << values[(i + offset) % 6] << "\" reads " << value;
            ++i;
        }

        prepare (*plugin, 44100.0, 512);
        EXPECT_TRUE (run (*plugin, guitarSignal (44100.0, 0.25), { 512 }).finite);
    }
}

//==============================================================================
TEST_F (HostTest, ProcessesVaryingBlockSizesAtCommonRates)
{
    auto plugin = create();
    ASSERT_NE (plugin, nullptr);
    setParameter (*plugin, "pedalBBypass", 0.0f); // both pedals playing

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        prepare (*plugin, rate, 10000);

        const std::vector<int> sizes = { 1, 64, 511, 4096, 10000, 64, 1 };
        auto signal = guitarSignal (rate, 1.0);
        signal.resize (1 + 64 + 511 + 4096 + 10000 + 64 + 1);
        const auto out = run (*plugin, signal, sizes);
        EXPECT_TRUE (out.finite);
        EXPECT_GT (toDb (rms (out.samples, 0, out.samples.size())), -80.0) << "silent output";

        plugin->releaseResources();
    }
}

//==============================================================================
// A guitar through pedal A alone (fully wet), with the profile chosen through
// its host parameter before playback.
TEST_F (HostTest, GuitarSoundsAndTheProfilesDiffer)
{
    const double rate = 44100.0;
    const auto guitar = guitarSignal (rate, 3.0);

    const auto playWithProfile = [&] (int profile)
    {
        auto plugin = create();
        EXPECT_NE (plugin, nullptr);
        setParameter (*plugin, "pedalAProfile", profileValue (profile));
        setParameter (*plugin, "pedalAMix", 1.0f);
        pumpMessages (20);
        prepare (*plugin, rate, 512);
        return run (*plugin, guitar, { 512 });
    };

    const auto scum = playWithProfile (16);
    const auto hrsh = playWithProfile (9);
    ASSERT_TRUE (scum.finite);
    ASSERT_TRUE (hrsh.finite);

    const auto from = (std::size_t) (0.1 * rate);
    const auto to = guitar.size();
    const auto scumDb = toDb (rms (scum.samples, from, to));
    const auto hrshDb = toDb (rms (hrsh.samples, from, to));
    EXPECT_GT (scumDb, -40.0);
    EXPECT_GT (hrshDb, -40.0);

    // The two profiles sound different, and neither is the dry guitar.
    EXPECT_GT (toDb (rmsOfDifference (scum.samples, hrsh.samples, from, to)), std::max (scumDb, hrshDb) - 20.0);
    EXPECT_GT (toDb (rmsOfDifference (scum.samples, guitar, from, to)), scumDb - 30.0);
}

// Choosing a profile while playing, through its parameter or by restoring a
// saved state: once the plug-in has rebuilt the pedal on its loader thread,
// it sounds like an instance that started with that profile, and the latency
// the host was told stays the same.
TEST_F (HostTest, ProfileChangeWhilePlayingReachesTheSound)
{
    const double rate = 44100.0;
    const auto guitar = guitarSignal (rate, 4.0);
    const auto half = guitar.size() / 2;
    const std::vector<float> first (guitar.begin(), guitar.begin() + (long) half);
    const std::vector<float> second (guitar.begin() + (long) half, guitar.end());

    const auto startWith = [&] (int profile)
    {
        auto plugin = create();
        EXPECT_NE (plugin, nullptr);
        setParameter (*plugin, "pedalAMix", 1.0f);
        setParameter (*plugin, "pedalAProfile", profileValue (profile));
        pumpMessages (20);
        prepare (*plugin, rate, 512);
        return plugin;
    };

    juce::MemoryBlock savedWithHrsh;
    auto reference = startWith (9);
    reference->getStateInformation (savedWithHrsh);
    run (*reference, first, { 512 });
    const auto b = run (*reference, second, { 512 });
    const auto from = second.size() / 2;
    const auto level = toDb (rms (b.samples, from, second.size()));
    EXPECT_GT (level, -40.0);

    for (const bool throughState : { false, true })
    {
        SCOPED_TRACE (throughState ? "restored state" : "host parameter");
        auto switched = startWith (16);
        const auto latency = switched->getLatencySamples();
        run (*switched, first, { 512 });

        if (throughState)
            switched->setStateInformation (savedWithHrsh.getData(), (int) savedWithHrsh.getSize());
        else
            setParameter (*switched, "pedalAProfile", profileValue (9));
        pumpMessages (2000); // the loader thread builds the new models meanwhile (well under 0.1 s)

        const auto a = run (*switched, second, { 512 });
        ASSERT_TRUE (a.finite && b.finite);
        EXPECT_LT (toDb (rmsOfDifference (a.samples, b.samples, from, second.size())), level - 40.0);
        EXPECT_EQ (switched->getLatencySamples(), latency);
    }
}

//==============================================================================
// With the gate off and both pedals bypassed the chain is a pure delay (plus
// gentle filters); an impulse must come out at the latency the host was told,
// and the same with the host's own bypass.
TEST_F (HostTest, ImpulseComesOutAtTheReportedLatency)
{
    for (const double rate : { 44100.0, 48000.0, 50000.0, 96000.0 })
    {
        for (const bool hostBypass : { false, true })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, host bypass " << hostBypass);
            auto plugin = create(); // a fresh instance per case
            ASSERT_NE (plugin, nullptr);
            setParameter (*plugin, "gateActive", 0.0f);
            setParameter (*plugin, "pedalABypass", 1.0f);
            prepare (*plugin, rate, 512);
            if (hostBypass)
                plugin->getBypassParameter()->setValueNotifyingHost (1.0f);

            const auto latency = plugin->getLatencySamples();
            if (rate != 48000.0)
            {
                EXPECT_GT (latency, 0) << "resampling adds latency";
            }

            std::vector<float> impulse (16384, 0.0f);
            const std::size_t at = 1000;
            impulse[at] = 0.5f;
            const auto out = run (*plugin, impulse, { 512 });
            ASSERT_TRUE (out.finite);

            const auto peak = indexOfPeak (out.samples);
            EXPECT_EQ ((long) peak, (long) at + latency);
            EXPECT_GT (std::abs (out.samples[peak]), 0.25f);
        }
    }
}

// With pedal A playing, the host's bypass passes the dry signal, delayed by
// the reported latency so that the track keeps its timing.
TEST_F (HostTest, HostBypassKeepsTheTiming)
{
    const double rate = 44100.0;
    auto plugin = create();
    ASSERT_NE (plugin, nullptr);
    setParameter (*plugin, "gateActive", 0.0f);
    prepare (*plugin, rate, 512);
    const auto latency = plugin->getLatencySamples();

    std::vector<float> clicks (8192, 0.0f);
    clicks[300] = 0.5f;
    run (*plugin, std::vector<float> (4096, 0.0f), { 512 });

    plugin->getBypassParameter()->setValueNotifyingHost (1.0f);
    const auto bypassed = run (*plugin, clicks, { 128 });
    EXPECT_EQ ((long) indexOfPeak (bypassed.samples), 300L + latency);
    EXPECT_NEAR (bypassed.samples[300 + (std::size_t) latency], 0.5f, 1.0e-4f) << "bypass passes the dry signal";
}

// An export after the host's re-activation: however many blocks of digital
// silence the host runs between setting the component active and the
// export's first sample, the export comes out bit-identical, both pedals on,
// at rates with and without resampling.
TEST_F (HostTest, SilenceBeforeAnOfflineRenderLeavesNoTrace)
{
    constexpr int blockSize = 1024;

    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        const auto guitar = guitarSignal (rate, 1.5);

        const auto render = [&] (std::size_t silence)
        {
            std::vector<float> input (silence, 0.0f);
            input.insert (input.end(), guitar.begin(), guitar.end());
            const auto out = renderOffline (create(), { { "pedalAMix", 1.0f }, { "pedalBBypass", 0.0f } }, rate,
                                            blockSize, input);

            std::array<std::vector<float>, 2> result;
            for (std::size_t c = 0; c < 2 && out[c].size() == input.size(); ++c)
                result[c].assign (out[c].begin() + (std::ptrdiff_t) silence, out[c].end());

            return result;
        };

        const auto reference = render (0);
        ASSERT_EQ (reference[0].size(), guitar.size());
        ASSERT_GT (rms (reference[0], 0, guitar.size()), 0.01) << "the pedals sound";

        // Whole blocks of silence, and silence that ends inside a block.
        for (const auto silence : { (std::size_t) 3 * blockSize, (std::size_t) 11 * blockSize, (std::size_t) rate + 17 })
        {
            SCOPED_TRACE (testing::Message() << silence << " samples of silence first");
            const auto rendered = render (silence);
            ASSERT_EQ (rendered[0].size(), guitar.size());

            for (std::size_t c = 0; c < 2; ++c)
                EXPECT_EQ (rmsOfDifference (rendered[c], reference[c], 0, guitar.size()), 0.0) << "output channel " << c;
        }
    }
}

//==============================================================================
// The component's state as a host reads it, and a block handed to the
// component as a host reads it from a project file.
juce::MemoryBlock componentState (Steinberg::Vst::IComponent& component)
{
    Steinberg::MemoryStream stream;
    EXPECT_EQ (component.getState (&stream), Steinberg::kResultOk);
    return { stream.getData(), (std::size_t) stream.getSize() };
}

void setComponentState (Steinberg::Vst::IComponent& component, const juce::MemoryBlock& block)
{
    juce::MemoryBlock copy (block);
    Steinberg::MemoryStream stream (copy.getData(), (Steinberg::TSize) copy.getSize());
    component.setState (&stream);
}

// The plug-in's chunk in a project file reaches the component's setState as
// it is. The texts on which the framework's XML reader hung (a processing
// instruction followed by text inside an element, also behind an overlong
// double quote that ends a value for the reader only), overflowed its stack
// (an entity that refers to itself) and threw std::bad_alloc (an attribute
// in its binary form between overlong single quotes) must come back from the
// call and change no parameter. The parameters are read from the component's
// own state, which lists every one (the JUCE host's view of them follows
// only its own calls). A state of the plug-in's own, through the same call,
// does change them.
TEST_F (HostTest, HostileStateThroughTheComponentReturnsAndChangesNothing)
{
    const auto blockAround = [] (const char* text)
    {
        juce::MemoryOutputStream out;
        out.write ("VC2!", 4);
        out.writeInt ((int) std::strlen (text));
        out.write (text, std::strlen (text) + 1);
        return out.getMemoryBlock();
    };

    auto plugin = create();
    ASSERT_NE (plugin, nullptr);
    for (const auto& change : stateChanges)
        setParameter (*plugin, change.id, change.value);
    pumpMessages (50);

    auto* component = componentOf (*plugin);
    ASSERT_NE (component, nullptr);
    const auto before = componentState (*component);

    for (const auto* text : { "<M a=\"\xC0\xA2><?\?>>\"/>", "<M><?\?>>", "<!DOCTYPEA[<!ENTITY a ;&a;&>]><S>&a;A>",
                              "<PARAMS a='\xC0\xA7 base64:x=\"-1.\" b=\xC0\xA7'/>" })
    {
        SCOPED_TRACE (text);
        setComponentState (*component, blockAround (text));
        pumpMessages (20);

        EXPECT_EQ (componentState (*component), before);
    }

    auto fresh = create();
    ASSERT_NE (fresh, nullptr);
    auto* freshComponent = componentOf (*fresh);
    ASSERT_NE (freshComponent, nullptr);
    setComponentState (*component, componentState (*freshComponent));
    pumpMessages (20);
    EXPECT_NE (componentState (*component), before);
    EXPECT_EQ (componentState (*component), componentState (*freshComponent));
}

//==============================================================================
// The wrapper's private data at the end of every component state: an int64
// 0, the tree "JUCEPrivateData" with its bool "Bypass" (29 bytes), the
// tree's size as an int64, the 15 bytes "JUCEPrivateData". The byte that
// holds the bypass is 2 for on, 3 for off.
constexpr std::size_t privateDataSize = 60;
constexpr std::size_t bypassByteFromEnd = 25;

bool bypassOf (const juce::MemoryBlock& state)
{
    EXPECT_GE (state.getSize(), privateDataSize);
    EXPECT_EQ (std::memcmp (static_cast<const char*> (state.getData()) + state.getSize() - 15, "JUCEPrivateData", 15), 0);
    const auto marker = static_cast<const char*> (state.getData())[state.getSize() - bypassByteFromEnd];
    EXPECT_TRUE (marker == 2 || marker == 3) << (int) marker;
    return marker == 2;
}

juce::MemoryBlock savedStateFile (const char* name)
{
    juce::MemoryBlock block;
    const auto file = juce::File (VELTRAMOND_FIXTURE_DIR).getChildFile ("saved-states").getChildFile (name);
    EXPECT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();
    return block;
}

// Sets the host's bypass as a host's bypass button does.
void setHostBypass (juce::AudioPluginInstance& plugin, bool on)
{
    auto* bypass = plugin.getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    bypass->setValueNotifyingHost (on ? 1.0f : 0.0f);
    pumpMessages (20);
}

// Every parameter of stateChanges changed, and the host's bypass as given.
void changeEverything (juce::AudioPluginInstance& plugin, bool bypass)
{
    for (const auto& change : stateChanges)
        setParameter (plugin, change.id, change.value);
    setHostBypass (plugin, bypass);
}

// Component states saved with the host's bypass on and off come back whole,
// bypass included, into an instance whose bypass and parameters differ; so
// does the state as the build before the patched wrapper wrote it.
TEST_F (HostTest, ComponentStateRestoresWholeWithTheHostBypass)
{
    struct Row
    {
        const char* name;
        juce::MemoryBlock state;
        bool bypass;
    };

    std::vector<Row> rows;

    for (const bool on : { true, false })
    {
        auto plugin = create();
        ASSERT_NE (plugin, nullptr);
        changeEverything (*plugin, on);
        auto* component = componentOf (*plugin);
        ASSERT_NE (component, nullptr);
        rows.push_back ({ on ? "saved with Bypass on" : "saved with Bypass off", componentState (*component), on });
        EXPECT_EQ (bypassOf (rows.back().state), on);
    }

    rows.push_back ({ "as the previous build wrote it, Bypass on", savedStateFile ("previous-build-bypass-on.bin"), true });

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto target = create();
        ASSERT_NE (target, nullptr);
        setHostBypass (*target, ! row.bypass);
        auto* component = componentOf (*target);
        ASSERT_NE (component, nullptr);
        ASSERT_NE (componentState (*component), row.state);

        setComponentState (*component, row.state);
        pumpMessages (20);

        const auto restored = componentState (*component);
        EXPECT_EQ (bypassOf (restored), row.bypass);
        EXPECT_EQ (restored, row.state);
    }
}

// Component states whose private data is not exactly what the wrapper
// writes, run by the ctest entry host_hostile_state on its own (a fault here
// hangs or crashes the process). The unpatched wrapper read each of these
// files backwards from its end, trusting the size and every count in it:
// some hung it for seconds or minutes, some crashed it, one changed the
// bypass of a state whose text was refused. Each comes back at once and
// changes nothing, bypass included: on its own, after a valid block of ours
// (which alone would change every parameter), and as its own private data
// behind a refused text. The hanging files come first, so that a crash does
// not hide a hang.
class HostileComponentState : public HostTest
{
};

TEST_F (HostileComponentState, ReturnsAtOnceAndChangesNothing)
{
    const char* const files[] = {
        "wrapper-trailer-property-count-hang.bin",
        "wrapper-trailer-nested-children-quadratic-release.bin",
        "wrapper-trailer-array-count-memory.bin",
        "wrapper-trailer-binary-2gb-alloc.bin",
        "wrapper-trailer-nested-children-stack-overflow.bin",
        "wrapper-trailer-size-underflow-oob.bin",
        "wrapper-trailer-size-past-end.bin",
        "wrapper-trailer-refused-text-sets-bypass-off.bin",
    };

    // Every such file of the fixtures is in the list.
    juce::StringArray listed;
    for (const auto* name : files)
        listed.add (name);
    for (const auto& file : juce::File (VELTRAMOND_FIXTURE_DIR).getChildFile ("saved-states")
                                .findChildFiles (juce::File::findFiles, false, "wrapper-trailer*"))
        EXPECT_TRUE (listed.contains (file.getFileName())) << file.getFileName() << " is not tested";

    auto plugin = create();
    ASSERT_NE (plugin, nullptr);
    changeEverything (*plugin, true);
    auto* component = componentOf (*plugin);
    ASSERT_NE (component, nullptr);
    const auto before = componentState (*component);
    ASSERT_TRUE (bypassOf (before));

    // A fresh instance's block, without its private data: every parameter at
    // its default.
    auto fresh = create();
    ASSERT_NE (fresh, nullptr);
    const auto freshState = componentState (*componentOf (*fresh));
    const juce::MemoryBlock ours (freshState.getData(), freshState.getSize() - privateDataSize);
    const juce::MemoryBlock privateDataOff (static_cast<const char*> (freshState.getData()) + ours.getSize(), privateDataSize);
    ASSERT_FALSE (bypassOf (freshState));

    juce::MemoryOutputStream refusedText; // the root never closes
    refusedText.write ("VC2!", 4);
    refusedText.writeInt (8);
    refusedText.write ("<PARAMS>", 9);

    std::vector<std::pair<std::string, juce::MemoryBlock>> rows;

    for (const auto* name : files)
    {
        const auto file = savedStateFile (name);
        rows.push_back ({ name, file });
        juce::MemoryBlock afterOurs (ours);
        afterOurs.append (file.getData(), file.getSize());
        rows.push_back ({ std::string ("ours, then ") + name, afterOurs });
    }

    juce::MemoryBlock refusedWithBypassOff (refusedText.getData(), refusedText.getDataSize());
    refusedWithBypassOff.append (privateDataOff.getData(), privateDataOff.getSize());
    rows.push_back ({ "a refused text with the wrapper's private data, Bypass off", refusedWithBypassOff });

    juce::MemoryBlock oneByteMore (freshState);
    oneByteMore.append ("x", 1);
    rows.push_back ({ "a fresh state with one byte more", oneByteMore });

    for (const auto& [name, block] : rows)
    {
        SCOPED_TRACE (name);
        const auto start = threadSeconds();
        setComponentState (*component, block);
        const auto took = threadSeconds() - start;

        // Refused at once takes microseconds of the processor; the unpatched
        // wrapper took 19 s and more on the first files. Counted in this
        // thread's processor time, which a loaded machine does not stretch.
        EXPECT_LT (took, 1.0);
        pumpMessages (20);
        EXPECT_EQ (componentState (*component), before);
    }

    // The fresh state itself is taken, bypass and all.
    setComponentState (*component, freshState);
    pumpMessages (20);
    EXPECT_EQ (componentState (*component), freshState);
}

//==============================================================================
// The largest component state the plug-in takes: its block with a text of
// 64 KiB (an 8-byte header, the text, a zero byte), then the wrapper's
// private data.
constexpr std::int64_t largestState = 8 + 64 * 1024 + 1 + (std::int64_t) privateDataSize;

// A host's stream whose bytes are made as they are read, so that a state of
// hundreds of MiB costs the test no memory: the given head, white space, the
// given tail, size bytes in all. It tells a size (ISizeableStream, its own or
// a wrong one) only when given one, hands out at most chunk bytes a read when
// given a chunk, and counts the bytes read from it. The interfaces have no
// virtual destructor: objects are released through release().
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class GeneratedStream : public Steinberg::IBStream, public Steinberg::ISizeableStream
{
public:
    GeneratedStream (std::vector<char> headIn, std::vector<char> tailIn, std::int64_t sizeIn, std::int64_t toldSizeIn,
                     std::int64_t chunkIn)
        : head (std::move (headIn)), tail (std::move (tailIn)), size (sizeIn), toldSize (toldSizeIn), chunk (chunkIn)
    {
    }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::FUnknown::iid)
            || Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::IBStream::iid))
        {
            *object = static_cast<Steinberg::IBStream*> (this);
            addRef();
            return Steinberg::kResultOk;
        }

        if (toldSize > 0 && Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::ISizeableStream::iid))
        {
            *object = static_cast<Steinberg::ISizeableStream*> (this);
            addRef();
            return Steinberg::kResultOk;
        }

        *object = nullptr;
        return Steinberg::kNoInterface;
    }

    // Lives on the test's stack.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override
    {
        const auto n = std::min (std::clamp<std::int64_t> (numBytes, 0, size - position), chunk > 0 ? chunk : size);
        auto* out = static_cast<char*> (buffer);

        for (std::int64_t i = 0; i < n;)
        {
            const auto at = position + i;
            const auto tailStart = size - (std::int64_t) tail.size();

            if (at < (std::int64_t) head.size())
            {
                out[i] = head[(std::size_t) at];
                ++i;
            }
            else if (at >= tailStart)
            {
                out[i] = tail[(std::size_t) (at - tailStart)];
                ++i;
            }
            else
            {
                const auto spaces = std::min (n - i, tailStart - at);
                std::memset (out + i, ' ', (std::size_t) spaces);
                i += spaces;
            }
        }

        position += n;
        bytesRead += n;

        if (numBytesRead != nullptr)
            *numBytesRead = (Steinberg::int32) n;

        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API write (void*, Steinberg::int32, Steinberg::int32*) override { return Steinberg::kNotImplemented; }

    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override
    {
        const auto from = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : size;
        position = std::clamp<std::int64_t> (from + pos, 0, size);

        if (result != nullptr)
            *result = position;

        return Steinberg::kResultTrue;
    }

    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* pos) override
    {
        if (pos != nullptr)
            *pos = position;

        return Steinberg::kResultTrue;
    }

    Steinberg::tresult PLUGIN_API getStreamSize (Steinberg::int64& result) override
    {
        result = toldSize;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API setStreamSize (Steinberg::int64) override { return Steinberg::kNotImplemented; }

    std::int64_t bytesRead = 0;

private:
    const std::vector<char> head, tail;
    const std::int64_t size, toldSize, chunk;
    std::int64_t position = 0;
};
#pragma GCC diagnostic pop

// A fresh instance's state padded with white space before its root element
// closes, to a whole state of the given size: head and tail of a
// GeneratedStream. The header's text length is the padded text's.
std::pair<std::vector<char>, std::vector<char>> paddedFreshState (const juce::MemoryBlock& freshState, std::int64_t size)
{
    const auto* bytes = static_cast<const char*> (freshState.getData());
    const auto blockSize = freshState.getSize() - privateDataSize;
    const std::string text (bytes + 8, blockSize - 9);
    const auto rootEnd = text.rfind ("</PARAMS>");
    EXPECT_NE (rootEnd, std::string::npos);

    const auto textLength = (std::uint32_t) std::min<std::int64_t> (size - 9 - (std::int64_t) privateDataSize, 0x7fffffff);
    std::vector<char> head (bytes, bytes + 4);
    for (int i = 0; i < 4; ++i)
        head.push_back ((char) ((textLength >> (8 * i)) & 0xff));
    head.insert (head.end(), text.begin(), text.begin() + (std::ptrdiff_t) rootEnd);

    std::vector<char> tail (text.begin() + (std::ptrdiff_t) rootEnd, text.end());
    tail.push_back (0);
    tail.insert (tail.end(), bytes + blockSize, bytes + freshState.getSize());
    return { head, tail };
}

std::int64_t memoryFigureKiB (const char* field)
{
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    const auto at = status.indexOf (juce::String (field) + ":");
    return at < 0 ? -1 : status.substring (at + (int) std::strlen (field) + 1).trimStart().getLargeIntValue();
}

// Sets the process's peak resident memory (VmHWM) back to what it holds now.
bool resetPeakMemory()
{
    auto* file = std::fopen ("/proc/self/clear_refs", "w");

    if (file == nullptr)
        return false;

    const bool written = std::fputs ("5", file) >= 0;
    return std::fclose (file) == 0 && written;
}

// Component states far larger than any the plug-in takes, through a stream
// that tells its size (90 MiB) and one that does not (700 MiB), run by the
// ctest entry host_big_state in a process of its own, under an address-space
// limit of 512 MiB more than the process holds. Each is refused at once:
// setState answers kResultFalse, no more than one byte past the largest state
// is read, the process's peak memory grows by far less than the stream, no
// exception leaves the call, and nothing changes. The unpatched wrapper read
// a sized stream whole into one block and an unsized one into a growing
// buffer, which ran out of memory under the limit. The largest state itself
// is still taken through either kind of stream, and one byte more is not; so
// is it from a host that tells a wrong size or hands the state out in short
// reads (the unpatched wrapper read each of those into the start of its
// block).
class BigComponentState : public HostTest
{
};

TEST_F (BigComponentState, IsRefusedWithoutReadingIt)
{
    constexpr std::int64_t mib = 1024 * 1024;

    auto plugin = create();
    ASSERT_NE (plugin, nullptr);
    changeEverything (*plugin, true);
    auto* component = componentOf (*plugin);
    ASSERT_NE (component, nullptr);
    const auto before = componentState (*component);

    auto fresh = create();
    ASSERT_NE (fresh, nullptr);
    const auto freshState = componentState (*componentOf (*fresh));
    pumpMessages (100);

    // A told size of 0: a stream that tells none. A chunk of 0: reads are
    // not cut short.
    struct Row
    {
        std::int64_t size, toldSize, chunk;
        bool taken;
    };

    const Row rows[] = {
        { 90 * mib, 90 * mib, 0, false },
        { 700 * mib, 0, 0, false },
        { largestState + 1, largestState + 1, 0, false },
        { largestState + 1, 0, 0, false },
        { largestState, largestState, 0, true },
        { largestState, 0, 0, true },
        { largestState, 90 * mib, 0, true },
        { largestState, largestState, 1000, true },
        { largestState, 0, 1000, true },
    };

    rlimit oldLimit {};
    ASSERT_EQ (getrlimit (RLIMIT_AS, &oldLimit), 0);
    rlimit limit = oldLimit;
    limit.rlim_cur = (rlim_t) (memoryFigureKiB ("VmSize") * 1024 + 512 * mib);
    ASSERT_EQ (setrlimit (RLIMIT_AS, &limit), 0);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.size << " bytes, told size " << row.toldSize << ", reads of at most "
                                         << row.chunk << " bytes (0: any)");
        const auto [head, tail] = paddedFreshState (freshState, row.size);
        GeneratedStream stream (head, tail, row.size, row.toldSize, row.chunk);

        const auto residentBefore = memoryFigureKiB ("VmRSS");
        const bool peakReset = resetPeakMemory();

        Steinberg::tresult result = Steinberg::kInternalError;
        std::string thrown;

        try
        {
            result = component->setState (&stream);
        }
        catch (const std::exception& e)
        {
            thrown = e.what();
        }
        catch (...)
        {
            thrown = "an exception";
        }

        const auto peak = memoryFigureKiB ("VmHWM");
        EXPECT_EQ (thrown, "");
        EXPECT_LE (stream.bytesRead, largestState + 1);

        if (peakReset)
        {
            EXPECT_LT (peak - residentBefore, 16 * 1024) << "KiB more at the peak";
        }

        pumpMessages (20);

        if (row.taken)
        {
            EXPECT_EQ (result, Steinberg::kResultTrue);
            EXPECT_EQ (componentState (*component), freshState);
            setComponentState (*component, before);
            pumpMessages (20);
            ASSERT_EQ (componentState (*component), before);
        }
        else
        {
            EXPECT_NE (result, Steinberg::kResultTrue);
            EXPECT_EQ (componentState (*component), before);
        }
    }

    EXPECT_EQ (setrlimit (RLIMIT_AS, &oldLimit), 0);
}
} // namespace

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s <path to VELTRAMOND.vst3> [gtest flags]\n", argv[0]);
        return 2;
    }

    bundlePath = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (argv[1])).getFullPathName();
    if (! juce::File (bundlePath).exists())
    {
        std::fprintf (stderr, "no bundle at %s\n", bundlePath.toRawUTF8());
        return 2;
    }

    int result = 1;
    {
        const juce::ScopedJuceInitialiser_GUI juceInitialiser;
        {
            Host host;
            Host::instance = &host;
            result = RUN_ALL_TESTS();
            Host::instance = nullptr;
        }
    }
    return result;
}

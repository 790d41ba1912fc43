#pragma once

// The checks a saved state passes before anything reads it (StateIO.cpp).
//
// holdsValidText: the processor's own block, before the framework's XML
// reader sees it. setStateInformation is its only user in the plug-in; the
// state fuzzer calls it too, to compare what the check read with the tree the
// reader builds from the same block.
//
// splitComponentState and restoreComponentState: the block a VST3 host hands
// the component, which is the processor's block followed by the private data
// that the framework's VST3 wrapper appends (an int64 0, the ValueTree
// "JUCEPrivateData" holding one bool "Bypass", the tree's size as an int64,
// then the 15 bytes "JUCEPrivateData"). The wrapper, patched for this
// (cmake/juce-vst3-client-state.patch), calls restoreComponentState instead of
// reading the private data itself, and reads no more of the host's stream than
// maxComponentStateBytes allows.

#include <optional>
#include <string>

namespace juce
{
class AudioProcessor;
}

namespace statetext
{
// Whether the block holds the framework's header and a text that is strict
// UTF-8 and of our state's shape, with nothing after the text but the one
// zero byte that ends it. When markup is given and the block is accepted, it
// receives the elements as the check read them, in order: each start tag as
// "<name attribute attribute ...>", each element's end as "</>".
bool holdsValidText (const void* data, int sizeInBytes, std::string* markup = nullptr);

// A component state, split: the first processorBytes bytes are the
// processor's block; bypass is the host's bypass that the wrapper's private
// data holds, if the block ends with it.
struct ComponentStateParts
{
    int processorBytes = 0;
    std::optional<bool> bypass;
};

// The block split where the wrapper's private data begins, or nothing when
// the block ends with the private data's magic but is not exactly what the
// wrapper writes (the size field, the zero before the tree, the tree itself
// and its one boolean property are all compared byte for byte; nothing of the
// block is read as a count or a size). A block without the magic at its end
// is the processor's block whole, without a bypass.
std::optional<ComponentStateParts> splitComponentState (const void* data, int sizeInBytes);

// The largest component state that restoreComponentState takes: the
// processor's block with a text at the size bound (the 8-byte header, 64 KiB
// of text, the zero byte after it), then the wrapper's 60 bytes of private
// data. The patched wrapper reads no more than one byte past it from a host's
// stream, and refuses a longer stream unread.
constexpr int maxComponentStateBytes = 8 + 64 * 1024 + 1 + 60;

// Restores a component state into the processor (ours): its own block and,
// when the block carries the wrapper's private data, the bypass, both or
// neither. Returns the bypass for the wrapper to set once the processor has
// taken its part; nothing when the block is refused (then nothing has
// changed) or carries no private data. Never throws.
std::optional<bool> restoreComponentState (juce::AudioProcessor& processor, const void* data, int sizeInBytes);
} // namespace statetext

#pragma once

// The check a saved-state block passes before the framework's XML reader sees
// it (StateIO.cpp). setStateInformation is its only user in the plug-in; the
// state fuzzer calls it too, to compare what the check read with the tree the
// reader builds from the same block.

#include <string>

namespace statetext
{
// Whether the block holds the framework's header and a text that is strict
// UTF-8 and of our state's shape. When markup is given and the block is
// accepted, it receives the elements as the check read them, in order: each
// start tag as "<name attribute attribute ...>", each element's end as "</>".
bool holdsValidText (const void* data, int sizeInBytes, std::string* markup = nullptr);
} // namespace statetext

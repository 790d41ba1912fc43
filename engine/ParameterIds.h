#pragma once

// The thirteen host parameter ids, in layout order. Shared by the engine and
// the editor.
namespace ParameterIds
{
constexpr const char* input = "input";
constexpr const char* pedalAProfile = "pedalAProfile";
constexpr const char* pedalAMix = "pedalAMix";
constexpr const char* pedalABypass = "pedalABypass";
constexpr const char* pedalBProfile = "pedalBProfile";
constexpr const char* pedalBBypass = "pedalBBypass";
constexpr const char* gateThreshold = "gateThreshold";
constexpr const char* gateActive = "gateActive";
constexpr const char* tight = "tight";
constexpr const char* tone = "tone";
constexpr const char* mid = "mid";
constexpr const char* shape = "shape";
constexpr const char* output = "output";
} // namespace ParameterIds

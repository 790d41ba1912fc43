#pragma once

#include <array>

// The twenty built-in profiles, in the fixed order that the profile
// parameters index. Profile i is played from the embedded model file
// modelFileNames[i].
namespace ProfileCatalogue
{
constexpr int numProfiles = 20;

constexpr std::array<const char*, numProfiles> names {
    "CHNK", "CRAG", "CRPT", "DREG", "FLSH", "FUME", "GRVE", "GUNK", "GUTD", "HRSH",
    "HUSK", "HVRT", "MORG", "MUSH", "OOZE", "SAWN", "SCUM", "SEPT", "SPLT", "WORM"
};

constexpr std::array<const char*, numProfiles> modelFileNames {
    "CHNK.nam", "CRAG.nam", "CRPT.nam", "DREG.nam", "FLSH.nam", "FUME.nam", "GRVE.nam",
    "GUNK.nam", "GUTD.nam", "HRSH.nam", "HUSK.nam", "HVRT.nam", "MORG.nam", "MUSH.nam",
    "OOZE.nam", "SAWN.nam", "SCUM.nam", "SEPT.nam", "SPLT.nam", "WORM.nam"
};

// A profile parameter's value (0.0 to 19.0, in item units) as a catalogue index:
// rounded half up in single precision, then truncated. Not clamped.
inline int indexFromValue (float value) noexcept
{
    return static_cast<int> (value + 0.5f);
}

inline int clampIndex (int index) noexcept
{
    return index < 0 ? 0 : (index >= numProfiles ? numProfiles - 1 : index);
}
} // namespace ProfileCatalogue

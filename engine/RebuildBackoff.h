#pragma once

#include <algorithm>
#include <cstdint>

// The loader's schedule for one pedal: when it builds the pedal again.
//
// A profile request builds at once and forgets the pedal's failures. A model
// that went bad, or a build that came back incomplete, is rebuilt at the
// loader's next look. When the rebuilt model fails as well (a profile that
// diverges on some input, memory that stays short), each further rebuild
// waits twice as long as the one before, from firstWaitMs up to longestWaitMs;
// a pedal whose last rebuild is longer ago than twice the longest wait starts
// afresh.
//
// Times are the loader's millisecond clock, which wraps around; only
// differences are used. Lives on the loader thread only.
class RebuildBackoff
{
public:
    static constexpr std::uint32_t firstWaitMs = 250;
    static constexpr std::uint32_t longestWaitMs = 4000;

    // One look of the loader at the pedal at nowMs, with what was asked of it
    // since the last look. True when the pedal is to be built now; a rebuild
    // after a failure is then counted as done.
    bool shouldBuild (std::uint32_t nowMs, bool profileRequested, bool modelFailed) noexcept
    {
        if (profileRequested)
        {
            *this = {};
            return true;
        }

        if (modelFailed)
            pending = true;

        return takeIfDue (nowMs);
    }

    // The pedal's build came back incomplete: it is retried like a model
    // that went bad.
    void buildFailed() noexcept { pending = true; }

private:
    bool takeIfDue (std::uint32_t nowMs) noexcept
    {
        if (! pending)
            return false;

        const std::uint32_t sinceLast = nowMs - lastRebuildMs;

        if (waitMs != 0 && sinceLast > 2 * longestWaitMs)
            waitMs = 0;

        if (waitMs != 0 && sinceLast < waitMs)
            return false;

        pending = false;
        lastRebuildMs = nowMs;
        waitMs = waitMs == 0 ? firstWaitMs : std::min (2 * waitMs, longestWaitMs);
        return true;
    }

    bool pending = false;
    std::uint32_t waitMs = 0;
    std::uint32_t lastRebuildMs = 0;
};

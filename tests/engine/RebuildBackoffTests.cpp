// The loader's rebuild schedule for one pedal, on a clock the test drives:
// the loader looks every 50 ms, and the table gives the times at which the
// pedal is built.

#include <RebuildBackoff.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace
{
struct Scenario
{
    const char* name;
    std::uint32_t startMs;                  // the clock at the first look
    std::uint32_t horizonMs;                // looks run from start to start + horizon
    std::vector<std::uint32_t> failures;    // a model goes bad (after start)
    std::vector<std::uint32_t> requests;    // a profile is asked for (after start)
    bool builtModelsGoBad;                  // every model built goes bad 20 ms later
    std::vector<std::uint32_t> expectedBuilds;
};

// Drives one pedal's schedule as the loader does: at each look, what was
// raised since the last look is handed over, and a build is recorded when
// the schedule says so. Times are relative to the start.
std::vector<std::uint32_t> buildsOf (const Scenario& s)
{
    RebuildBackoff schedule;
    std::vector<std::uint32_t> failures = s.failures, builds;
    std::uint32_t lastLook = 0;

    for (std::uint32_t t = 0; t <= s.horizonMs; t += 50)
    {
        const auto raisedSince = [&] (const std::vector<std::uint32_t>& times)
        {
            return std::any_of (times.begin(), times.end(),
                                [&] (std::uint32_t at) { return at <= t && (t == 0 || at > lastLook); });
        };

        if (schedule.shouldBuild (s.startMs + t, raisedSince (s.requests), raisedSince (failures)))
        {
            builds.push_back (t);
            if (s.builtModelsGoBad)
                failures.push_back (t + 20);
        }

        lastLook = t;
    }

    return builds;
}
} // namespace

TEST (RebuildBackoff, BuildsAtTheTimesOfTheSchedule)
{
    const Scenario scenarios[] = {
        { "a model that goes bad is rebuilt at the next look",
          0, 2000, { 10 }, {}, false, { 50 } },
        { "a rebuilt model that keeps going bad waits twice as long each time, at most 4 s",
          0, 20000, { 0 }, {}, true, { 0, 250, 750, 1750, 3750, 7750, 11750, 15750, 19750 } },
        { "a pedal whose last rebuild is more than 8 s old starts afresh",
          0, 12000, { 0, 100, 10000, 10100 }, {}, false, { 0, 250, 10000, 10250 } },
        { "8 s exactly is not yet afresh",
          0, 12000, { 0, 100, 8250, 8300 }, {}, false, { 0, 250, 8250, 9250 } },
        { "a profile request builds at once and forgets the waits",
          0, 1200, { 0 }, { 300 }, true, { 0, 250, 300, 350, 600, 1100 } },
        { "a request alone builds once",
          0, 2000, {}, { 120 }, false, { 150 } },
        { "the clock wrapping around changes nothing",
          0xffffffffu - 260u, 2000, { 0 }, {}, true, { 0, 250, 750, 1750 } },
    };

    for (const auto& s : scenarios)
        EXPECT_EQ (buildsOf (s), s.expectedBuilds) << s.name;
}

// A build that came back incomplete is retried like a model that went bad:
// at the next look first, then with the growing waits.
TEST (RebuildBackoff, AnIncompleteBuildIsRetriedOnTheSameSchedule)
{
    RebuildBackoff schedule;
    std::vector<std::uint32_t> builds;

    for (std::uint32_t t = 0; t <= 2000; t += 50)
    {
        if (schedule.shouldBuild (t, t == 0, false))
        {
            builds.push_back (t);
            schedule.buildFailed(); // memory stays short
        }
    }

    const std::vector<std::uint32_t> expected { 0, 50, 300, 800, 1800 };
    EXPECT_EQ (builds, expected);
}

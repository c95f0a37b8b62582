#pragma once

#include "platform/RaceSteps.h"

namespace testing_support
{

/** Acts at the named steps of the code under test while in scope; cleared on
    every path, a failed assertion's included. */
class ScopedRaceHook
{
public:
    explicit ScopedRaceHook (platform::RaceSteps::Hook hook) { platform::RaceSteps::setHook (std::move (hook)); }
    ~ScopedRaceHook() { platform::RaceSteps::clearHook(); }

    ScopedRaceHook (const ScopedRaceHook&) = delete;
    ScopedRaceHook& operator= (const ScopedRaceHook&) = delete;
};

} // namespace testing_support

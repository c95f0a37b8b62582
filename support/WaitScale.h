#pragma once

/** The long waits of a run that no event ends: the pauses a busy server asks
    for between tries, and the time-outs measured against them. Tests that
    cannot wait minutes shrink them all by one factor, so that how they
    relate stays as it is; otherwise every wait is as given. Any thread. */
namespace Quelm
{
class WaitScale
{
public:
    /** The wait of this many milliseconds at the current scale, at least 1. */
    static int scaled (int milliseconds);

    /** Tests only: 1 restores the real waits. */
    static void setForTests (double factor);

private:
    WaitScale() = delete;
};
} // namespace Quelm

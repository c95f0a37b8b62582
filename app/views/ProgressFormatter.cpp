/*
 * Condenses queue events into display texts at a bounded rate. progressUpdated() merely sets a
 * flag and starts the timer; each tick rebuilds the texts if the flag is set and then moves the
 * speed on. queueSizeChanged() rebuilds at once and starts or stops the timer. updateTexts()
 * compares new figures with those last shown and runs the registered callbacks when it accepts a
 * change.
 */
#include "app/views/ProgressFormatter.h"

#include "support/TextUtilities.h"

#include <cmath>

namespace
{
constexpr double minimumProgressStep = 0.001;
constexpr juce::int64 minimumByteStep = 100000;
constexpr double secondsBeforeEstimate = 5.0;
constexpr double longestEstimate = 86400.0;
} // namespace

ProgressFormatter::ProgressFormatter (ProductManager& productManagerToUse)
    : productManager (productManagerToUse)
{
    productManager.addListener (this);
}

ProgressFormatter::~ProgressFormatter()
{
    productManager.removeListener (this);
}

//==============================================================================
void ProgressFormatter::progressUpdated (int)
{
    dirty = true;

    // Starting a running timer would restart its interval, so frequent progress calls could keep
    // putting the tick off.
    if (! isTimerRunning())
        startTimer (intervalMs);
}

void ProgressFormatter::queueSizeChanged (int size)
{
    updateTexts();

    if (size >= 1 && ! isTimerRunning())
        startTimer (intervalMs);
    else if (size == 0 && isTimerRunning())
        stopTimer();
}

void ProgressFormatter::timerCallback()
{
    if (dirty)
    {
        dirty = false;
        updateTexts();
    }

    updateSpeedText();
}

//==============================================================================
void ProgressFormatter::updateTexts()
{
    const auto n = productManager.getQueueSize();

    if (n == 0)
    {
        doneText = totalText = percentText = timeText = {};
        progress = 0.0;
        queueSize = 0;
        doneBytes = totalBytes = 0;
        callCallbacks();
        return;
    }

    const auto stats = productManager.getDownloadStats();

    // A lone installer package is one large file: its bytes tell more than its file count.
    double p = 0.0;

    if (n == 1 && productManager.isInstallerQueued())
        p = stats.totalBytes < 1 ? 0.0 : (double) stats.receivedBytes / (double) stats.totalBytes;
    else
        p = stats.files == 0 ? 0.0 : (double) stats.completedFiles / (double) stats.files;

    p = juce::jlimit (0.0, 1.0, p);

    // The comparison is with the values last shown, so small steps add up until one passes. From
    // 5,000,000 bytes, 5,080,000 is held back and 5,100,001 gets through, even if the progress
    // hardly moved. A shrinking queue alone updates just the count.
    if (p - progress < minimumProgressStep && n <= queueSize && stats.receivedBytes <= doneBytes + minimumByteStep)
    {
        if (n != queueSize)
        {
            queueSize = n;
            callCallbacks();
        }

        return;
    }

    queueSize = n;
    doneBytes = stats.receivedBytes;
    totalBytes = stats.totalBytes;
    progress = p;

    // Rounding down keeps 100.0% for a finished run: 0.9996 gives 999 and shows as 99.9%.
    percentText = juce::String (std::floor (p * 1000.0) * 0.1, 1) + "%";
    doneText = Quelm::formatByteSize (doneBytes, 1000, 2, false);
    totalText = Quelm::formatByteSize (totalBytes, 1000, 2, false);
    timeText = makeTimeText (totalBytes, doneBytes);
    callCallbacks();
}

juce::String ProgressFormatter::makeTimeText (juce::int64 total, juce::int64 done)
{
    const auto elapsed = (juce::Time::getCurrentTime() - productManager.getBatchStartTime()).inSeconds();

    // Written as a negation so that an elapsed time that is not a number also ends here.
    if (! (elapsed >= secondsBeforeEstimate))
        return "...";

    const auto secondsLeft = estimateSecondsLeft (total, done, elapsed);

    if (! secondsLeft.has_value() || *secondsLeft >= longestEstimate)
        return "...";

    if (*secondsLeft < 0.001)
        return "---";

    if (*secondsLeft < 60.0)
        return "< 1 min";

    // Zero means no estimate yet, so the first one is taken whole. Later ones move the value by 2
    // percent of the difference: 600 followed by 700 gives 602.
    smoothedSecondsLeft = smoothedSecondsLeft == 0.0 ? *secondsLeft
                                                     : smoothedSecondsLeft + (*secondsLeft - smoothedSecondsLeft) * 0.02;
    return formatDuration (smoothedSecondsLeft);
}

void ProgressFormatter::updateSpeedText()
{
    if (productManager.getQueueSize() == 0 || productManager.isStopRequested())
    {
        // Back to zero, so the next run starts from its own first sample instead of climbing from
        // the old speed.
        smoothedSpeed = 0.0;
        speedText = "-";
        return;
    }

    const auto speed = productManager.getDownloadSpeed() * 1.0e-6;

    // A single infinite or NaN sample would spoil the running value for good, so it is skipped.
    // Otherwise each tick closes 5 percent of the gap: 10 followed by 20 gives 10.5.
    if (std::isfinite (speed))
        smoothedSpeed = smoothedSpeed == 0.0 ? speed : smoothedSpeed + (speed - smoothedSpeed) * 0.05;

    speedText = formatSpeed (smoothedSpeed);
}

void ProgressFormatter::callCallbacks()
{
    // A callback may take its own entry or another one away.
    std::vector<juce::Component*> owners;

    // Copies the keys alone and looks each one up again before its call, since erasing an entry
    // would invalidate an iterator standing on it. An entry added meanwhile waits for the next
    // round.
    for (auto& entry : callbacks)
        owners.push_back (entry.first);

    for (auto* owner : owners)
        if (auto it = callbacks.find (owner); it != callbacks.end() && it->second)
            it->second();
}

//==============================================================================
juce::String ProgressFormatter::formatSpeed (double megabytesPerSecond)
{
    const auto withUnit = [] (double value, const char* unit)
    {
        return (value < 10.0 ? juce::String (value, 1) : juce::String (juce::roundToInt (value))) + unit;
    };

    if (! std::isfinite (megabytesPerSecond))
        return "-";

    if (megabytesPerSecond >= 1.0)
        return withUnit (megabytesPerSecond, " MB/s");

    if (megabytesPerSecond >= 0.001)
        return withUnit (megabytesPerSecond * 1000.0, " KB/s");

    return "-";
}

juce::String ProgressFormatter::formatDuration (double seconds)
{
    const auto minutesText = [] (double s)
    {
        const auto minutes = (juce::int64) std::floor (s / 60.0);
        // Minutes are rounded down but never shown as 0: anything below 120 seconds reads "1
        // minute", and 3600 seconds reads "1 hour 1 minute".
        return s <= 60.0 || minutes == 1 ? juce::String ("1 minute") : juce::String (minutes) + " minutes";
    };

    if (seconds < 3600.0)
        return minutesText (seconds);

    const auto hours = (juce::int64) std::floor (seconds / 3600.0);
    const auto rest = seconds - 3600.0 * (double) hours;
    return (hours == 1 ? juce::String ("1 hour ") : juce::String (hours) + " hour ") + minutesText (rest);
}

std::optional<double> ProgressFormatter::estimateSecondsLeft (juce::int64 total, juce::int64 done, double elapsedSeconds)
{
    // Nothing done yet tells nothing about the rest; more done than listed leaves nothing.
    if (done <= 0 || ! std::isfinite (elapsedSeconds))
        return std::nullopt;

    const auto remaining = (double) juce::jmax ((juce::int64) 0, total - done);
    // Assumes the rest runs at the average rate so far: with 25 of 100 bytes done in 10 seconds,
    // 75 * 10 / 25 leaves 30. Elapsed times below a second count as one, so a zero can't make the
    // rest look finished.
    const auto seconds = remaining * juce::jmax (elapsedSeconds, 1.0) / (double) done;

    if (! std::isfinite (seconds))
        return std::nullopt;

    return seconds;
}

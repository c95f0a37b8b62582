#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "products/ProductManager.h"

#include <functional>
#include <map>
#include <optional>

/** Turns the download queue into the short texts that the views show while
    downloads run: amounts, percentage, remaining time and speed, with the
    overall progress and the number of queue entries.

    The views that show them register a callback, keyed by themselves, and
    repaint when it fires; the texts are rebuilt at most four times a second
    and only when something visible changed. Message thread only.
*/
class ProgressFormatter : public juce::Timer,
                          public ProductManager::Listener
{
public:
    explicit ProgressFormatter (ProductManager& productManager);
    ~ProgressFormatter() override;

    void timerCallback() override;
    void progressUpdated (int productId) override;
    void queueSizeChanged (int size) override;

    /** Rebuilds the texts from the queue when enough has changed. */
    void updateTexts();

    /** Follows the speed, or shows none while the queue is empty or a stop is asked. */
    void updateSpeedText();

    //==============================================================================
    /** "13 MB/s", "5.2 KB/s"; "-" below 1 KB/s (and for anything not a number). */
    static juce::String formatSpeed (double megabytesPerSecond);

    /** "1 minute", "2 minutes", "1 hour 1 minute", "2 hour 5 minutes". */
    static juce::String formatDuration (double seconds);

    /** Seconds left from what a run has done in its time; none when nothing
        is done yet or the figures make no sense. Never negative. */
    static std::optional<double> estimateSecondsLeft (juce::int64 totalBytes, juce::int64 doneBytes,
        double elapsedSeconds);

    //==============================================================================
    ProductManager& productManager;
    double smoothedSecondsLeft = 0.0;
    juce::String doneText, totalText, percentText, timeText, speedText;
    double progress = 0.0;
    int queueSize = 0;
    bool dirty = false;
    juce::int64 doneBytes = 0, totalBytes = 0;
    double smoothedSpeed = 0.0;

    /** The views to tell after each update, in key order. */
    std::map<juce::Component*, std::function<void()>> callbacks;

private:
    void callCallbacks();
    juce::String makeTimeText (juce::int64 total, juce::int64 done);

    static constexpr int intervalMs = 250;

    JUCE_DECLARE_NON_COPYABLE (ProgressFormatter)
};

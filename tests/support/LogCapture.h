/*
 * Lets a test look at just the log entries added after a chosen moment, by remembering how many
 * the shared logger held then and dropping that many from a new copy at each query.
 */
#pragma once

#include "support/Logging.h"

namespace testing_support
{

/** The log entries written since the object was made. */
class LogCapture
{
public:
    LogCapture() : start (Quelm::Logging::getInstance()->getEntries().size()) { }

    juce::Array<Quelm::Logging::Entry> entries() const
    {
        auto all = Quelm::Logging::getInstance()->getEntries();
        // Counts from the front, so it relies on the logger's list growing at the end and not
        // losing old entries.
        all.removeRange (0, start);
        return all;
    }

    juce::StringArray lines() const
    {
        juce::StringArray result;
        for (auto& entry : entries())
            result.add (entry.text);
        return result;
    }

    bool contains (const juce::String& text) const
    {
        for (auto& entry : entries())
            if (entry.text.contains (text))
                return true;
        return false;
    }

    int count (const juce::String& text, Quelm::LogLevel level) const
    {
        int found = 0;
        for (auto& entry : entries())
            if (entry.level == level && entry.text.contains (text))
                ++found;
        return found;
    }

private:
    int start;
};

} // namespace testing_support

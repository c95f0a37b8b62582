#include <gtest/gtest.h>

#include "platform/SpeechSynthesizer.h"
#include "support/TTSEngine.h"

namespace
{

TEST (TTSEngine, RendersSpeechAtTheEnginesRate)
{
    Quelm::TTSEngine tts;
    const auto voices = tts.getVoices();
    ASSERT_TRUE (voices.contains ("English (America)")) << voices.joinIntoString (", ");

    const auto [english, rate] = tts.render ("Hello from Quelm", "");
    EXPECT_EQ (rate, 22050.0);
    EXPECT_EQ (english.getNumChannels(), 1);
    EXPECT_GT (english.getNumSamples(), 22050 / 4);
    EXPECT_GT (english.getMagnitude (0, 0, english.getNumSamples()), 0.01f);

    const auto [nothing, nothingRate] = tts.render ("", "");
    EXPECT_EQ (nothing.getNumSamples(), 0);
    EXPECT_EQ (nothingRate, 0.0);
}

TEST (TTSEngine, AnUnknownVoiceFallsBackToAmericanEnglish)
{
    const auto speak = [] (const juce::String& voice)
    {
        return platform::SpeechSynthesizer::render ("Hello", voice, juce::RelativeTime::seconds (30));
    };

    for (auto* name : { "", "No Such Voice", "English (America)" })
    {
        const auto spoken = speak (name);
        EXPECT_EQ (spoken.voice, "English (America)") << name;
        EXPECT_FALSE (spoken.mono.empty()) << name;
    }

    const auto german = speak ("German");
    EXPECT_EQ (german.voice, "German");
    EXPECT_FALSE (german.mono.empty());

    // Past its time limit a rendering gives up with what it has.
    EXPECT_TRUE (platform::SpeechSynthesizer::render ("A much longer text to speak", "", juce::RelativeTime()).mono.empty());
}

} // namespace

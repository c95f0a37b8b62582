/*
 * Checks rendered speech and then the traces that rendering leaves behind. The first two tests run
 * in this process: one takes audio and sample rate from the engine, the other asks the platform
 * synthesizer directly, whose result also names the voice it used. The last test starts this same
 * executable again through a shell script with a changed environment, waits for it, and then looks
 * into two temporary folders.
 */
#include <gtest/gtest.h>

#include "platform/SpeechSynthesizer.h"
#include "support/TTSEngine.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/TestRunnerProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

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
    // More than a quarter of a second, 5512 samples after integer division; together with the
    // level check below, a short click or pure silence fails.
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

    // An installed voice must be kept: a synthesizer that answered American English to every
    // request would still pass the loop above.
    const auto german = speak ("German");
    EXPECT_EQ (german.voice, "German");
    EXPECT_FALSE (german.mono.empty());

    // Past its time limit a rendering gives up with what it has.
    EXPECT_TRUE (platform::SpeechSynthesizer::render ("A much longer text to speak", "", juce::RelativeTime()).mono.empty());
}

// From a plain shell, without XDG_RUNTIME_DIR, the speech tests run by the
// suite's runner pass and leave nothing in the temporary folder it is given
// nor in the home folder.
TEST (TTSEngineSuite, TheSpeechTestsLeaveNothingWithoutARuntimeFolder)
{
    const testing_support::TempFolder list, temporary, home;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    // The bracket quotes make CMake take the path literally, spaces included. The filter wants a
    // dot right after TTSEngine, so it passes over TTSEngineSuite and this test does not start
    // itself again.
    ASSERT_TRUE (list.get().getChildFile ("CTestTestfile.cmake").replaceWithText ("add_test(speech [==[" + self + "]==] --gtest_filter=TTSEngine.*)\n"));

    const auto runner = build_paths::source().getChildFile ("scripts/run-ctest.sh").getFullPathName().toStdString();
    const auto listFolder = list.get().getFullPathName().toStdString();
    // Written to the list folder because a file in either of the other two would break the
    // emptiness check at the end.
    const auto outputFile = (list / "output.txt").getFullPathName().toStdString();
    std::vector<std::string> arguments { "bash", runner, listFolder };
    auto variables = testing_support::environmentWith ({ { "XDG_RUNTIME_DIR", "" }, { "JOBS", "1" },
        { "TMPDIR", temporary.get().getFullPathName().toStdString() }, { "HOME", home.get().getFullPathName().toStdString() } });

    // These point into the strings' own buffers, so both string vectors must stay alive and
    // unchanged until the spawn call returns.
    std::vector<char*> argv, envp;
    for (auto& a : arguments)
        argv.push_back (a.data());
    for (auto& v : variables)
        envp.push_back (v.data());
    argv.push_back (nullptr);
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init (&actions);
    ::posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen (&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    pid_t pid = -1;
    const bool started = ::posix_spawnp (&pid, "bash", &actions, nullptr, argv.data(), envp.data()) == 0;
    ::posix_spawn_file_actions_destroy (&actions);
    ASSERT_TRUE (started);

    int status = 0;
    ASSERT_EQ (::waitpid (pid, &status, 0), pid);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << juce::File (juce::String (outputFile)).loadFileAsString();

    // Hidden entries count too. The check has to come before the scope ends, when the folders are
    // deleted.
    for (const auto* folder : { &temporary, &home })
        EXPECT_EQ (folder->get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0)
            << folder->get().getFullPathName();
}

} // namespace

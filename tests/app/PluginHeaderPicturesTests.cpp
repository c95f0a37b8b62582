#include "app/views/GUI_PluginHeader.h"
#include "tests/app/FamilyPagesFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedRaceHook.h"

#include <algorithm>
#include <mutex>

// The plug-in header's pictures in the signed-in window on the demo
// catalogue: read and drawn on a worker, once, whatever is painted.

namespace
{
using testing_support::pumpUntil;

class PluginHeaderPictures : public app_tests::FamilyPagesFixture
{
protected:
    /** Orvant's logo on the server refers to a document outside itself. */
    void beforeStart() override
    {
        const auto logos = (demo / "static/images").findChildFiles (juce::File::findFiles, false, "3001-header_*.svg");
        ASSERT_EQ (logos.size(), 1);
        ASSERT_TRUE (logos[0].replaceWithText (R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 8 8">)"
                                               R"(<use href="data:image/svg+xml,%3Csvg/%3E"/></svg>)"));
    }

    int drawsOf (const juce::String& name)
    {
        const std::lock_guard<std::mutex> lock (drawsLock);
        return (int) std::count (drawn.begin(), drawn.end(), name);
    }

    testing_support::LogCapture log;
    std::mutex drawsLock;
    juce::StringArray drawn; // the names of the files drawn, of Orvant's pictures
    int drawnOnTheMessageThread = 0;
    testing_support::ScopedRaceHook hook { [this] (const char* step, const juce::String& file)
        {
            // Other steps name entries relative to a folder, which no File holds.
            if (juce::String (step) != "picture-before-draw")
                return;
            const auto name = juce::File (file).getFileNameWithoutExtension().upToFirstOccurrenceOf ("_", false, false);
            if (! name.startsWith ("3001-"))
                return;
            const std::lock_guard<std::mutex> lock (drawsLock);
            drawn.add (name);
            drawnOnTheMessageThread += juce::MessageManager::existsAndIsCurrentThread() ? 1 : 0;
        } };
};

TEST_F (PluginHeaderPictures, AreDrawnOnceOffTheMessageThreadAndARefusalIsLoggedOnce)
{
    auto& orvant = showFamily ("Orvant");
    auto* header = dynamic_cast<GUI_PluginHeader*> (items (orvant)[0]);
    ASSERT_NE (header, nullptr);

    // Fetched, then drawn: the screenshot shown, the logo refused.
    ASSERT_TRUE (pumpUntil ([this]
        {
            return drawsOf ("3001-screenshot") > 0 && log.count ("Refused picture", Quelm::LogLevel::warning) > 0;
        }));

    // Painted again and again, and told of the product again as its state changes.
    for (int i = 0; i < 5; ++i)
    {
        header->repaint();
        header->update ({ 3001 });
        settle();
    }

    EXPECT_EQ (drawsOf ("3001-screenshot"), 1);
    EXPECT_EQ (drawsOf ("3001-header"), 1);
    EXPECT_EQ (drawnOnTheMessageThread, 0);
    EXPECT_EQ (log.count ("Refused picture", Quelm::LogLevel::warning), 1);
    EXPECT_TRUE (log.contains ("outside the document"));
}

} // namespace

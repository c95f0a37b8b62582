#include "app/views/GUI_SettingsFamilies.h"
#include "platform/Locations.h"
#include "tests/app/FamilyPagesFixture.h"
#include "tests/support/ScopedTmpfsMount.h"

// The settings page's speed, run by bench/views_bench.sh (ordinary test runs
// skip it), beside the family page's figures of the same run.

namespace
{
using namespace testing_support;
using view_testing::click;

/** The bulk catalogue of the views benchmark, 500 products: five families
    with content (a smaller one has expansions in the first family only),
    their content on three volumes. */
class SettingsBenchmark : public app_tests::FamilyPagesFixture
{
protected:
    demo_catalogue::Sizes getSizes() const override
    {
        demo_catalogue::Sizes sizes;
        sizes.bulk = 500;
        return sizes;
    }

    /** The fastest of ten runs of the work, in milliseconds. */
    template <typename Work>
    static double fastest (Work&& work)
    {
        auto best = std::numeric_limits<double>::max();

        for (int i = 0; i < 10; ++i)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            work();
            best = juce::jmin (best, juce::Time::getMillisecondCounterHiRes() - start);
        }

        return best;
    }
};

TEST_F (SettingsBenchmark, DISABLED_OpeningAndRepaintingThePageWith5FamiliesOn3Drives)
{
    ScopedTmpfsMount second (platform::Locations::system ("/Volumes/Second"), "size=64m");
    ScopedTmpfsMount third (platform::Locations::system ("/Volumes/Third"), "size=64m");
    if (! second.isMounted() || ! third.isMounted())
        GTEST_SKIP() << second.getError();

    const auto& families = products().getFamilies();
    ASSERT_EQ (families.size(), 5);
    main->getController().setLibraryFolder (families[3], platform::Locations::system ("/Volumes/Second/" + families[3] + " library").getFullPathName());
    main->getController().setLibraryFolder (families[4], platform::Locations::system ("/Volumes/Third/" + families[4] + " library").getFullPathName());

    // Measured once the new folders' products are checked and the plug-ins they need installed.
    ASSERT_TRUE (waitUntilQuiet());

    click (main->getSidebar().getSettingsButton());
    auto& frame = main->getSettingsFrame();
    auto* section = frame.findSection<GUI_SettingsFamilies>();
    ASSERT_NE (section, nullptr);
    ASSERT_TRUE (pumpUntil ([section]
        {
            return section->getDriveRows().size() == 3 && section->getFamilyRows().size() == 5;
        }));

    // Opening: the page built from nothing and painted, as on its first visit.
    const auto opening = fastest ([&]
        {
            GUI_SettingsFrame fresh (settings, main->getController(), products());
            fresh.setBounds (frame.getBounds());
            fresh.createComponentSnapshot (fresh.getLocalBounds(), true, 1.0f);
        });

    const auto repaint = fastest ([&]
        {
            frame.createComponentSnapshot (frame.getLocalBounds(), true, 1.0f);
        });

    const auto diskFigures = fastest ([&]
        {
            for (auto* drive : section->getDriveRows())
                drive->diskSpace.readVolume();
        });

    click (*main->getSidebar().getFamilyButtons()[0]);
    ASSERT_TRUE (page (0).isVisible());
    const auto familyFrame = fastest ([&]
        {
            page (0).createComponentSnapshot (page (0).getLocalBounds(), true, 1.0f);
        });

    std::printf ("Settings page with 5 families on 3 drives, built and painted: %.2f ms (target: under 100 ms); "
                 "repainted: %.2f ms (target: under 8 ms); reference: a frame of the first family page (%d cards) %.2f ms\n",
        opening, repaint, cardIds (page (0)).size(), familyFrame);
    std::printf ("Disk-space figures of the 3 drives read on the message thread: %.3f ms (target: under 5 ms)\n", diskFigures);
}
} // namespace

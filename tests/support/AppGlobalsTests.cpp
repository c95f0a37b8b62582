/*
 * Checks that the data folder and the content server address follow the platform layer's current
 * settings.
 */
#include <gtest/gtest.h>

#include "platform/Locations.h"
#include "platform/PortSettings.h"
#include "support/AppGlobals.h"
#include "tests/support/TestHelpers.h"

TEST (AppGlobals, FollowThePortSettings)
{
    testing_support::ScopedTestRoot root;

    EXPECT_EQ (applicationDataFolder(),
        platform::Locations::userLibrary().getChildFile ("Application Support/Quelm/ardeno"));
    EXPECT_TRUE (applicationDataFolder().isAChildOf (root.get()));

    // The URL outlives this test, so the old value is put back at the end for later tests.
    const auto previous = platform::PortSettings::getContentServerUrl();
    platform::PortSettings::setContentServerUrl ("https://127.0.0.1:8443/");
    EXPECT_EQ (contentServerUrl(), "https://127.0.0.1:8443");
    platform::PortSettings::setContentServerUrl (previous);
}

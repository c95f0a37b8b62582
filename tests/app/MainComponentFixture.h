#pragma once

#include <gtest/gtest.h>

#include "app/ArdenoApplication.h"
#include "app/MainComponent.h"
#include "tests/servers/TestServers.h"
#include "tests/widgets/WidgetTestSupport.h"

#include <optional>

namespace app_tests
{

/** A main component in a real window under the test display, on a root of
    its own, against the local content server with a small account of two
    families (the demo account's name and password).
    Quitting is recorded instead of ending the test runner. */
class MainComponentFixture : public ::testing::Test
{
protected:
    static constexpr const char* demoUser = "demo@quelm.test";
    static constexpr const char* demoPassword = "correct horse battery";

    void SetUp() override
    {
        catalogue = juce::JSON::parse (R"({
            "users": [ { "username": "demo@quelm.test", "password": "correct horse battery",
                         "firstname": "Demo", "fullname": "Demo User" } ],
            "owned": {
                "families": [ "PELORIN", "ORVANT" ],
                "familyNames": { "PELORIN": "Pelorin", "ORVANT": "Orvant" },
                "categories": { "PELORIN": [ "main", "exp" ], "ORVANT": [ "main" ] },
                "data": {
                    "PELORIN": {
                        "main": [ { "PRODUCT_ID": 1001, "FAMILY": "PELORIN", "CATEGORY": "main", "DISPLAY_NAME": "Pelorin",
                                    "VERSION": "3.2.1", "HAS_CONTENT": false, "RELEASEDATE": "2024-04-16" } ],
                        "exp": [ { "PRODUCT_ID": 1101, "FAMILY": "PELORIN", "CATEGORY": "exp",
                                   "DISPLAY_NAME": "Pelorin Factory Library", "VERSION": "3.2.0", "HAS_CONTENT": true,
                                   "RELEASEDATE": "2024-04-16" } ] },
                    "ORVANT": {
                        "main": [ { "PRODUCT_ID": 3001, "FAMILY": "ORVANT", "CATEGORY": "main", "DISPLAY_NAME": "Orvant",
                                    "VERSION": "1.0.4", "HAS_CONTENT": false, "RELEASEDATE": "2024-04-16" } ] } },
                "auto-downloads": [], "delete-list": [], "rename-list": [] } })");
        ASSERT_TRUE (catalogue.isObject());
        server = std::make_unique<testing_support::ContentServer> (catalogue);
        serverSettings = std::make_unique<testing_support::ScopedServerSettings> (server.get());
        ArdenoApplication::openSettings (settings);
    }

    void TearDown() override { close(); }

    /** Ends the main component, then its window: the focus ring that the
        component owns lives in the window and leaves it with the component. */
    void close()
    {
        if (window != nullptr)
            window->clearContentComponent();

        main.reset();
        window.reset();
    }

    /** Makes the component with the command line; shown in a window unless told otherwise. */
    MainComponent& start (const juce::StringArray& commandLine = {}, bool inWindow = true)
    {
        main = std::make_unique<MainComponent> (settings, commandLine);
        main->setQuitHandler ([this] (int code)
            {
                exitCode = code;
            });

        if (inWindow)
        {
            window = std::make_unique<juce::DocumentWindow> ("test", juce::Colours::black, 0, true);
            window->setContentNonOwned (main.get(), false);
            window->setBounds (0, 0, 1200, 900);
            window->setVisible (true);
        }

        return *main;
    }

    // Held while the window is open: a window of another test that takes the
    // keyboard focus would close this one's menus.
    widget_testing::DesktopFocusLock focusLock;
    testing_support::ScopedTestRoot root;
    juce::var catalogue;
    std::unique_ptr<testing_support::ContentServer> server;
    std::unique_ptr<testing_support::ScopedServerSettings> serverSettings;
    Quelm::JsonFile settings;
    std::unique_ptr<MainComponent> main;
    std::unique_ptr<juce::DocumentWindow> window;
    std::optional<int> exitCode;
};

} // namespace app_tests

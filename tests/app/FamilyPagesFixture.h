#pragma once

#include "app/views/GUI_ContentArea.h"
#include "app/views/GUI_ProductCard.h"
#include "tests/app/MainComponentFixture.h"
#include "tests/app/ViewTestSupport.h"
#include "tests/demo/DemoCatalogue.h"

namespace app_tests
{
using namespace testing_support;
using namespace view_testing;

/** The signed-in window on the demo catalogue (the sizes a subclass asks
    for), with the real product manager against the local servers, the
    application's look-and-feel, and every product's state known. */
class FamilyPagesFixture : public MainComponentFixture
{
protected:
    /** The demo's sizes, with a sample of Glass Horizons large enough to be slowed. */
    virtual demo_catalogue::Sizes getSizes() const
    {
        demo_catalogue::Sizes sizes;
        sizes.largeFileSize = 256 * 1024;
        return sizes;
    }

    void SetUp() override
    {
        MainComponentFixture::SetUp();

        catalogue = demo_catalogue::make (demo.get(), getSizes(), demoPassword);
        ASSERT_TRUE (catalogue.isObject());
        serverSettings.reset();
        server = std::make_unique<ContentServer> (catalogue, demo / "static");
        serverSettings = std::make_unique<ScopedServerSettings> (server.get());

        settings.set ("/eula_version", MainComponent::getEulaHash());
        beforeStart();
        start ({ "--username", demoUser, "--password", demoPassword });
        window->setLookAndFeel (&look);

        // Signed in, the pages built and every product's state known.
        ASSERT_TRUE (pumpUntil ([this]
            {
                const auto families = main->getProductManager().getFamilies().size();

                if (families == 0 || main->getFamilyPages().size() != families || (waitsForFamilyPage() && ! page (0).isVisible()))
                    return false;

                for (auto id : main->getProductManager().getProductIds())
                    if (main->getProductManager().getProduct (id).state.load() == ProductState::unknown)
                        return false;

                return true;
            },
            60000));
    }

    /** What a test sets up on the machine before the application starts. */
    virtual void beforeStart() { }

    /** Whether the start ends on the first family page (else on the page the start chose). */
    virtual bool waitsForFamilyPage() const { return true; }

    void TearDown() override
    {
        // A dismissed menu window goes a moment later, and it still uses the
        // look-and-feel this fixture is about to destroy.
        EXPECT_TRUE (view_testing::closeMenus());

        if (window != nullptr)
            window->setLookAndFeel (nullptr);

        MainComponentFixture::TearDown();
    }

    GUI_ContentArea& page (int index) { return *main->getFamilyPages()[index]; }

    /** The family's page, shown through its sidebar button. */
    GUI_ContentArea& showFamily (const juce::String& name)
    {
        const auto& buttons = main->getSidebar().getFamilyButtons();

        for (int i = 0; i < buttons.size(); ++i)
        {
            if (buttons[i]->getButtonText() == name)
            {
                click (*buttons[i]);
                EXPECT_TRUE (page (i).isVisible()) << name;
                return page (i);
            }
        }

        ADD_FAILURE() << "no family " << name;
        return page (0);
    }
    ProductManager& products() { return main->getProductManager(); }

    static std::vector<juce::Component*> items (GUI_ContentArea& area)
    {
        std::vector<juce::Component*> found;
        for (int i = 0; i < area.getGrid().getNumItems(); ++i)
            found.push_back (area.getGrid().getComponentForItem (i));
        return found;
    }

    static juce::Array<int> cardIds (GUI_ContentArea& area)
    {
        juce::Array<int> ids;
        for (auto* item : items (area))
            if (auto* card = dynamic_cast<GUI_ProductCard*> (item))
                ids.add (card->getProductId());
        return ids;
    }

    static GUI_ProductCard* cardFor (GUI_ContentArea& area, int productId)
    {
        for (auto* item : items (area))
            if (auto* card = dynamic_cast<GUI_ProductCard*> (item); card != nullptr && card->getProductId() == productId)
                return card;
        return nullptr;
    }

    /** What the card said of itself when it last painted: its name and label. */
    static juce::String shown (GUI_ContentArea& area, int productId)
    {
        auto* card = cardFor (area, productId);
        return card == nullptr ? "no card" : card->getButtonText();
    }

    /** Waits for the card to paint the product's name and the label. */
    bool waitUntilShown (GUI_ContentArea& area, int productId, const juce::String& label, int timeoutMs = 30000)
    {
        const auto text = main->getProductManager().getProduct (productId).data.DISPLAY_NAME + " " + label;

        const auto reached = pumpUntil ([&]
            {
                return shown (area, productId) == text;
            },
            timeoutMs);

        if (! reached)
            ADD_FAILURE() << "the card shows " << shown (area, productId).quoted() << ", not " << text.quoted();

        return reached;
    }

    bool waitForDialog (const juce::String& title)
    {
        return pumpUntil ([&]
            {
                return main->getMessageDialog().isOpen() && main->getMessageDialog().getTitle() == title;
            });
    }

    void answer (const juce::String& caption)
    {
        auto& dialog = main->getMessageDialog();
        const auto index = dialog.getButtonTexts().indexOf (caption);
        ASSERT_GE (index, 0) << caption << " not in " << dialog.getButtonTexts().joinIntoString ("|");
        dialog.getButton (index).triggerClick();
        pumpUntil ([]
            {
                return false;
            },
            50);
    }

    /** A menu stays open only while the application has the keyboard focus. */
    void focusWindow()
    {
        window->toFront (true);
        EXPECT_TRUE (pumpUntil ([this]
            {
                return window->getPeer() != nullptr && window->getPeer()->isFocused();
            }));
    }

    void openMenuOf (GUI_ContentArea& area, int productId)
    {
        auto* card = cardFor (area, productId);
        ASSERT_NE (card, nullptr);

        focusWindow();
        ASSERT_TRUE (view_testing::openMenuWith (*card, juce::ModifierKeys::rightButtonModifier));
    }

    void install (int productId)
    {
        auto* card = cardFor (showFamily ("Pelorin"), productId);
        ASSERT_NE (card, nullptr);
        click (*card);
        ASSERT_TRUE (waitUntilSettled());
        ASSERT_EQ (products().getProduct (productId).state.load(), ProductState::installed);
    }

    /** Waits until nothing is queued, no installer runs and every product is
        idle (a download brings the products it needs after it), and until the
        window has heard all of it: the installer's job posts the message that
        takes its cover off the window before it ends, and a busy message
        thread handles that message after the job has gone. */
    bool waitUntilSettled()
    {
        return pumpUntilDelivered ([this]
            {
                if (main->isBusy())
                    return false;

                for (auto id : products().getProductIds())
                    if (! products().getProduct (id).isIdle())
                        return false;

                return true;
            },
            120000);
    }

    /** Waits until the product checks are over, nothing is queued or
        installing and no dialog is open: a new content folder brings
        verifications, and the plug-ins its products need. */
    bool waitUntilQuiet()
    {
        const auto checked = pumpUntil ([this]
            {
                return ! products().isCheckingProducts();
            },
            60000);

        return checked && waitUntilSettled() && pumpUntil ([this]
                   {
                       return ! main->getMessageDialog().isOpen();
                   });
    }

    /** Glass Horizons' sample goes out over 25 seconds, so its download is
        seen running (and its other files arrive at once). */
    void slowGlassHorizons()
    {
        server->addFault ("/files/content/1102/Samples/", juce::JSON::parse (R"({ "trickle": 25, "rate": 10240 })"));
    }

    /** Lets the posted messages (text changes, repaints) arrive. */
    static void settle()
    {
        pumpUntil ([]
            {
                return false;
            },
            100);
    }

    TempFolder demo;
    GUI_LookAndFeel look;
};

} // namespace app_tests

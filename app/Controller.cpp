/*
 * Turns a request about one product into calls on the product manager, asking first where the work
 * may overwrite files, delete them or throw away a transfer. The dialogs answer later through
 * callbacks, so these carry the product's id rather than its data and look it up again before
 * acting. Version histories take another path: a POST to the account server, a reply decoded on
 * the download thread, then a dialog held in historyDialog, which the error dialog shares. Library
 * and content folders are passed on after the family name and path have been brought to one form.
 */
#include "app/Controller.h"

#include "app/MainComponent.h"
#include "app/views/Palette.h"
#include "platform/PortSettings.h"
#include "platform/RaceSteps.h"
#include "platform/UntrustedText.h"
#include "support/Logging.h"
#include "support/SystemQueries.h"
#include "support/TextUtilities.h"
#include "widgets/look/LookAndFeel.h"

#include <memory>
#include <optional>

namespace
{
/** The answer of a development warning: " Stop | I understand ". */
constexpr int understood = 1;

/** A version history is a page of release notes, laid out line by line on
    the message thread: the longest are tens of kilobytes. */
constexpr juce::int64 maxHistoryBytes = 1 << 20;
} // namespace

Controller::Controller (MainComponent& mainComponentToUse, ProductManager& productManagerToUse)
    : mainComponent (mainComponentToUse),
      productManager (productManagerToUse)
{
}

// Requests are cancelled before the dialog goes, because a finished reply opens one. A completion
// that still arrives after destruction finds its weak reference null and does nothing.
Controller::~Controller()
{
    historyRequests.cancelAllDownloads();
    historyDialog.reset();
}

//==============================================================================
void Controller::download (int productId)
{
    const auto& product = productManager.getProduct (productId);
    const auto& data = product.data;
    // Read once, so that both tests below judge the same state even if it changes meanwhile.
    const auto state = product.state.load();
    auto& manager = productManager;

    // Only an update of something already installed can overwrite work in progress. A first
    // install of a product in development asks nothing and reaches the plain download at the end.
    if (data.CATEGORY != "main" && data.inDevelopment && state == ProductState::updateAvailable)
    {
        MainComponent::showDialogFor (&mainComponent, "Update",
            data.DISPLAY_NAME.quoted()
                + " is in development. Are you sure you want to update? This may overwrite files you are working on.",
            " Stop | I understand ",
            [&manager, productId] (int choice)
            {
                // Cleared whatever the answer, and before a download starts, so that new work does
                // not begin with a stop request still standing.
                manager.clearStopRequested();

                // The product list may have changed while the dialog was open, so the id is
                // checked again. The manager is captured by reference and has to outlive the
                // dialog.
                if (choice == understood && manager.hasProduct (productId))
                    manager.download (productId, false);
            });
        return;
    }

    if (data.CATEGORY == "main" && state == ProductState::notInstalled)
    {
        const auto missing = productManager.getMissingExpansions (productId);

        if (missing.count > 0)
        {
            MainComponent::showDialogFor (&mainComponent, "Install All?",
                "Do you want to install all expansions for *{name}*?\n\nThis would require an additoinal *{size}* of "
                "space for *{num}* expansions.",
                "Install required|Install all",
                [&manager, productId] (int choice)
                {
                    manager.clearStopRequested();

                    // Both buttons install: "Install all" is answer 1 and passes true, any other
                    // answer passes false and leaves the expansions to the required ones.
                    if (manager.hasProduct (productId))
                        manager.download (productId, choice == 1);
                },
                false,
                { { "name", data.DISPLAY_NAME },
                    { "size", Quelm::formatByteSize (missing.bytes, 1000, 1, true) },
                    { "num", juce::String (missing.count) } });
            return;
        }
    }

    productManager.download (productId, false);
}

void Controller::deleteProduct (int productId)
{
    const auto& data = productManager.getProduct (productId).data;
    auto& manager = productManager;

    // One callback serves both dialogs below, since the button that agrees is the second in each
    // and so answers 1.
    const auto uninstall = [&manager, productId] (int choice)
    {
        if (choice == understood && manager.hasProduct (productId))
            manager.deleteProduct (productId);
    };

    if (data.inDevelopment)
    {
        MainComponent::showDialogFor (&mainComponent, "Uninstall",
            "This product is under development. Are you sure you want to uninstall " + data.DISPLAY_NAME.quoted()
                + "? This will delete files you are working on.",
            " Stop | I understand ", uninstall);
        return;
    }

    MainComponent::showConfirmation (&mainComponent, "Uninstall",
        "Are you sure you want to uninstall " + data.DISPLAY_NAME.quoted() + "?", " Keep | Uninstall ", uninstall,
        "/confirmDestructive");
}

void Controller::deepVerify (int productId)
{
    const auto& data = productManager.getProduct (productId).data;

    // A product of the main category is verified without a question even while in development, as
    // download() also spares it the overwrite warning.
    if (data.CATEGORY == "main" || ! data.inDevelopment)
    {
        productManager.verifyProduct (productId, true, true);
        return;
    }

    MainComponent::showDialogFor (&mainComponent, "Verify",
        data.DISPLAY_NAME.quoted()
            + " is in development. Are you sure you want to verify? This may overwrite files you are working on.",
        " Stop | I understand ",
        [&manager = productManager, productId] (int choice)
        {
            manager.clearStopRequested();

            if (choice == understood && manager.hasProduct (productId))
                manager.verifyProduct (productId, true, true);
        });
}

// Asks only when a transfer is queued or running. Other actions, and a product queued for
// verification, are cancelled at once.
void Controller::cancelDownload (int productId)
{
    const auto& product = productManager.getProduct (productId);
    const auto action = product.action.load();
    using Action = product::Instance::ProdAction;

    if ((action != Action::queued && action != Action::downloading) || productManager.isQueuedForVerify (productId))
    {
        productManager.cancelDownload (productId, true);
        return;
    }

    // Set before the dialog opens, because its callback is what clears the request: set
    // afterwards, it could outlast an answer that came first.
    productManager.setStopRequested();
    MainComponent::showConfirmation (
        &mainComponent, "Cancel", "Stop downloading " + product.data.DISPLAY_NAME.quoted() + "?", " Continue | Stop ",
        [&manager = productManager, productId] (int choice)
        {
            // Needed for "Continue" as much as for "Stop": without it the request would stay set
            // after the user chose to go on.
            manager.clearStopRequested();

            if (choice == 1 && manager.hasProduct (productId))
                manager.cancelDownload (productId, true);
        },
        "/confirmDestructive");
}

void Controller::showError (juce::Component* from, const juce::String& text)
{
    MainComponent::showDialogFor (from, "Error", text, "OK");
}

//==============================================================================
void Controller::versionHistory (int productId)
{
    const auto& data = productManager.getProduct (productId).data;
    versionHistory (data.FAMILY.toLowerCase(), data.VERSION, false);
}

// Both values are escaped as parameters, so a family such as "a&b" travels as "a%26b" and cannot
// split the form. The two callbacks share the text by pointer: the last one fills it on the
// download thread, the first reads it once the download is over, and whichever lives longer keeps
// it alive.
void Controller::versionHistory (const juce::String& family, const juce::String& version, bool ofApplication)
{
    // The form travels as the body of a POST; the window goes on while it does.
    const auto form = "family=" + juce::URL::addEscapeChars (family, true) + "&version="
                      + juce::URL::addEscapeChars (version, true);

    // The reply becomes text on the download thread; the window gets it whole.
    auto text = std::make_shared<std::optional<juce::String>>();

    historyRequests.startAsyncDownload (
        platform::PortSettings::getAccountServerUrl() + "/version/", form,
        [weakThis = juce::WeakReference<Controller> (this), ofApplication, text] (Quelm::DownloadManager::DownloadResult)
        {
            auto* self = weakThis.get();

            if (self == nullptr)
                return;

            // An error page, a reply past its bound or bytes that are not
            // UTF-8 are no version history.
            if (! text->has_value() || (*text)->trim().isEmpty())
                self->showHistoryError();
            else
                self->showVersionHistory (**text, ofApplication);
        },
        nullptr, {}, maxHistoryBytes, true,
        [text] (const Quelm::DownloadManager::DownloadResult& result)
        {
            platform::RaceSteps::reach ("reply-read", "version history");

            // A failed transfer leaves the text without a value, which the completion shows as the
            // error dialog.
            if (result.ok)
                *text = Quelm::UntrustedText::fromUtf8 (result.data);
        });
}

Quelm::MarkdownViewerComponent::Style Controller::getMarkdownStyle (juce::LookAndFeel& lookAndFeel)
{
    Quelm::MarkdownViewerComponent::Style style;

    // With any other look and feel the cast gives null and the style keeps its default font.
    if (auto* kitLook = dynamic_cast<Quelm::LookAndFeel*> (&lookAndFeel))
        style.font = kitLook->getFontForWeight (500, 16.0f);

    style.textHeight = 18.0f;
    style.h2Height = 16.0f;
    style.h1Colour = juce::Colour (0xff57c6f6);
    style.h2Colour = juce::Colours::white.withAlpha (0.7f);
    style.ruleColour = juce::Colours::white.withAlpha (0.5f);
    style.h1SpaceAbove = 0;
    style.h2SpaceAbove = 0;
    style.h1SpaceBelow = 0;
    style.backgroundCornerRadius = 8.0f;
    return style;
}

void Controller::showVersionHistory (const juce::String& markdown, bool ofApplication)
{
    // This is the main component itself when it has no parent, so the pointer is not null.
    auto* top = mainComponent.getTopLevelComponent();
    // Leaves 400 pixels of the window free each way: 1000 by 700 gives a viewer of 600 by 300. A
    // window narrower or lower than 400 gives 0, not a negative size.
    const auto viewerSize = [top]
    {
        return juce::Point<int> (juce::jmax (0, top->getWidth() - 400), juce::jmax (0, top->getHeight() - 400));
    };

    // The server's text is shown as text: the viewer draws links as written and opens nothing.
    auto* viewer = new Quelm::MarkdownViewerComponent ({});
    viewer->setSize (viewerSize().x, viewerSize().y);
    auto style = getMarkdownStyle (mainComponent.getLookAndFeel());

    // The application's own history takes the window's text colour.
    if (ofApplication)
    {
        style.h2Colour = color::headerText.withAlpha (0.7f);
        style.ruleColour = color::headerText.withAlpha (0.5f);
    }

    viewer->setStyle (style);
    viewer->setText (markdown);

    // Each history gets a dialog of its own; the message dialog stays as it is.
    historyDialog = std::make_unique<Quelm::ModalDialog> ("Version History", juce::String(), juce::StringArray { "OK" });
    // The assignment above has destroyed the dialog shown before, so at most one history or error
    // dialog exists at a time.
    auto& dialog = *historyDialog;
    dialog.margins = { 90, 50, 50, 50 };
    dialog.setButtonHeight (35);
    dialog.buttonInset = 36;
    dialog.clearCustomComponents();
    dialog.addCustomComponent (viewer, false);
    dialog.addSpacer (5);
    // Measures the window again at each layout, so the viewer follows a resize. Both pointers are
    // captured raw: viewer and window must last as long as the dialog can be laid out.
    dialog.onBeforeLayout = [viewer, viewerSize]
    {
        viewer->setSize (viewerSize().x, viewerSize().y);
    };
    dialog.show (ofApplication ? static_cast<juce::Component&> (mainComponent) : *top, [] (int) {});
}

// Every failure ends here with the same words, whether the server was out of reach or its reply
// was blank, too long or not UTF-8.
void Controller::showHistoryError()
{
    auto* top = mainComponent.getTopLevelComponent();
    const auto domain = juce::URL (platform::PortSettings::getAccountServerUrl()).getDomain();

    historyDialog = std::make_unique<Quelm::ModalDialog> ("Error", "Can not connect to *" + domain + "*.",
        juce::StringArray { "OK" });
    auto& dialog = *historyDialog;
    dialog.margins = { 120, 80, 36, 80 };
    dialog.setButtonHeight (35);
    dialog.buttonInset = 36;
    dialog.show (*top, [] (int) {});
}

//==============================================================================
juce::String Controller::familyOf (const juce::String& family)
{
    return family.upToFirstOccurrenceOf (":", false, false);
}

// Gives a path exactly one slash at its end: "/a/b" and "/a/b//" both become "/a/b/", and "/"
// stays "/".
juce::String Controller::folderPathOf (const juce::String& path)
{
    return path.trimCharactersAtEnd ("/") + "/";
}

void Controller::moveContentFolder (const juce::String& family, const juce::String& path)
{
    productManager.moveContentFolder (familyOf (family), juce::File (folderPathOf (path)));
}

juce::Result Controller::setLibraryFolder (const juce::String& family, const juce::String& path)
{
    // Work is stopped before the folder changes, so it stays stopped even when the new folder is
    // then refused.
    productManager.stopAll();

    const auto familyName = familyOf (family);
    const auto folderPath = folderPathOf (path);
    const juce::File folder (folderPath);

    if (const auto result = productManager.setLibraryFolder (familyName, folder, true); result.failed())
        return result;

    // Bit 4 is reading and bit 2 writing: flags of 6 log "RW", 4 logs "R-". This only reports; a
    // folder without write access still returns ok here.
    const auto flags = Quelm::getAccessFlags (folder);
    Quelm::Logging::logMessage ("Family: " + familyName + " @ " + folderPath + " : " + ((flags & 4) != 0 ? "R" : "-")
                                    + ((flags & 2) != 0 ? "W" : "-"),
        Quelm::LogLevel::info);
    return juce::Result::ok();
}

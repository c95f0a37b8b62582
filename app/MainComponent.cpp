/*
 * Builds the content of the main window, lays it out and replaces its pages when the product list
 * changes. The constructor connects the listeners, the dialogs and the log, starts the update
 * check and the crash reporter, and then calls productsChanged() itself for the first set of
 * pages. Later calls recreate the pages, check the library paths and, in an unattended run, start
 * the batch as soon as a product list is there. showPage() chooses among those pages by index, and
 * quit() settles which exit code the process ends with.
 */
#include "app/MainComponent.h"

#include "app/ArdenoApplication.h"
#include "app/views/Palette.h"
#include "platform/DesktopSession.h"
#include "platform/ProgramProtection.h"
#include "platform/UsersFolder.h"
#include "support/AppGlobals.h"
#include "support/Logging.h"
#include "widgets/look/Icons.h"

namespace
{
constexpr int sidebarWidth = 168;
constexpr int topStrip = 28;
// Kept free at the right and the bottom only; the left edge meets the sidebar and the top has its
// own strip.
constexpr int contentMargin = 14;
constexpr int crashReporterDelayMs = 2000;
} // namespace

//==============================================================================
MainComponent::MainComponent (Quelm::JsonFile& settingsToUse, const juce::StringArray& commandLineToUse)
    : MainComponent (settingsToUse, platform::UsersFolder::openPrivate (applicationDataFolder(), 0700), commandLineToUse)
{
}

MainComponent::MainComponent (Quelm::JsonFile& settingsToUse, const platform::FolderHandle& dataFolder,
    const juce::StringArray& commandLineToUse)
    : settings (settingsToUse),
      signIn (dataFolder, "ardeno", contentServerUrl()),
      productManager (signIn, settingsToUse),
      sidebar (settingsToUse, productManager, progressFormatter,
          [this] (int page)
          {
              // The sidebar must not call this from its own constructor: showPage() uses the
              // pages, the settings frame and the loading screen, which are declared after the
              // sidebar and do not exist yet at that point.
              showPage (page);
          }),
      settingsFrame (settingsToUse, controller, productManager),
      commandLine (commandLineToUse)
{
    quitHandler = [] (int exitCode)
    {
        if (auto* application = juce::JUCEApplicationBase::getInstance())
        {
            // Set before quit(), so that the value is in place when the message loop ends and JUCE
            // returns it from main.
            application->setApplicationReturnValue (exitCode);
            juce::JUCEApplicationBase::quit();
        }
    };

    parseCommandLine();

    // A promise to JUCE that paint() covers the whole area, since nothing behind an opaque
    // component is drawn. The two rectangles in paint() keep it together.
    setOpaque (true);
    addAndMakeVisible (background);

    addActionListener (this);
    productManager.addActionListener (this);

    if (auto* logger = Quelm::Logging::getInstance())
    {
        logger->creator = "Quelm Ardeno 3.1.11";

        // The log window is a window of its own: only where a screen is.
        if (platform::DesktopSession::isDisplayAvailable())
        {
            logWindow = Quelm::getLogWindow (*this);
            logWindow->setName ("Quelm Ardeno logging window");
        }

        // The folder the start opened and judged with the rest of the home.
        const auto* application = dynamic_cast<ArdenoApplication*> (juce::JUCEApplicationBase::getInstance());

        // Without one (it could not be made), the log says why it writes no file.
        if (application != nullptr && application->getHomeFolders().isValid()
            && application->getHomeFolders().applicationDataLog.isValid())
            logger->setLogFolder (application->getHomeFolders().applicationDataLog.duplicate());
        else
            logger->setLogFolder (applicationDataFolder().getChildFile ("log"));
    }

    // Before any SVG from outside is drawn, and said once in the log.
    if (const auto note = platform::ProgramProtection::keepOutOfReach (platform::ProgramProtection::landlockVersion()); note.isNotEmpty())
        Quelm::Logging::logMessage (note, Quelm::LogLevel::warning);

    // Calls resized() at once, before any page exists, which is why resized() has to cope with an
    // empty page list and a null queue page.
    setSize (1113, 1113);
    addAndMakeVisible (sidebar);

    cover.backgroundColour = juce::Colours::transparentWhite;
    cover.text = "Fetching product data...";
    addChildComponent (cover);
    addChildComponent (settingsFrame);

    loginDialog.headerColour = juce::Colour (0xffb5b7c4);
    loginDialog.setName ("Sign in to Quelm");
    loginDialog.submitButton.icon = Quelm::KitIcons::loginSignUp;
    loginDialog.submitButton.setButtonText ("Sign in");
    loginDialog.busyText = "Logging you in.\n\nPlease wait.";
    loginDialog.onSubmit = [this]
    {
        submitLogin();
    };

    addAndMakeVisible (avatar);
    avatar.setSize (49, 49);
    avatar.onClick = [this]
    {
        showSettingsMenu();
    };

    // The update check begins only when the write check passes; otherwise the constructor does not
    // carry the start-up flow further.
    if (checkWriteAccess())
        checkForUpdates();

    // The reports and the zips go through the folders the start opened and judged.
    if (const auto* application = dynamic_cast<ArdenoApplication*> (juce::JUCEApplicationBase::getInstance()))
        if (const auto& home = application->getHomeFolders(); home.isValid())
            crashReporter.useFolders (home.crashReports, home.programCaches);

    crashReporter.setup ("ardeno", "Quelm Ardeno", "3.1.11", applicationDataFolder().getChildFile ("crashes"),
        999999, contentServerUrl() + "/crash/");
    // The time of the last upload is kept in milliseconds and reads as 0, the epoch, when none was
    // ever recorded. The weak reference lets a callback that comes after this component's end
    // return without touching it.
    crashReporter.start (crashReporterDelayMs,
        juce::Time (settings.get<juce::int64> ("/lastCrashUpload", 0)),
        [this, weakThis = juce::WeakReference<MainComponent> (this)] (bool uploaded, juce::Time time)
        {
            if (weakThis == nullptr || ! uploaded)
                return;

            // Reached only after a successful upload, so a failed one leaves the old time
            // standing.
            settings.set ("/lastCrashUpload", time.toMilliseconds());
            settings.save();
        });

    productManager.addListener (this);
    addChildComponent (loadingScreen);

    // Called by hand, because a listener registered only now hears nothing of the state the
    // product manager already holds. With no families yet, this makes just the queue page.
    productsChanged();
    avatar.toFront (false);
}

MainComponent::~MainComponent()
{
    // The timers stop first, so that no step of the batch runs while the rest is being taken down.
    batchTimer.stopTimer();
    unattendedWatchdog.stopTimer();

    // Removed before stopAll(), so that whatever the stopping reports no longer reaches this
    // listener.
    productManager.removeListener (this);
    productManager.stopAll();

    // The logger outlives this component: the threads of its members may
    // still log while they end. The application deletes it at shutdown.
    if (auto* logger = Quelm::Logging::getInstanceWithoutCreating())
        logger->closeWindow();

    productManager.removeActionListener (this);
    removeActionListener (this);

    // JUCE's AsyncUpdater expects that no update is pending when it is destroyed.
    cancelPendingUpdate();
}

//==============================================================================
void MainComponent::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds();
    const auto side = juce::jmin (bounds.getWidth(), sidebarWidth);

    g.setColour (color::background);
    // Overhangs the sidebar by a pixel on each side. At the right the content rectangle, drawn
    // second, covers the extra pixel again, so the order of the two fills matters.
    g.fillRect (bounds.getX() - 1, bounds.getY() - 1, side + 2, bounds.getHeight() + 2);

    g.setColour (color::contentBackground);
    g.fillRect (bounds.getX() + side, bounds.getY(), bounds.getWidth() - side, bounds.getHeight());
}

juce::Rectangle<int> MainComponent::getContentBounds() const
{
    const auto bounds = getLocalBounds();
    const auto side = juce::jmin (bounds.getWidth(), sidebarWidth);

    // At 1113 by 1113 this gives x 168, y 28, width 1113 - 168 - 14 = 931 and height 1113 - 28 -
    // 14 = 1071. In a window 100 wide the sidebar takes all of it and the width would be -14,
    // hence the limit at 0.
    return { bounds.getX() + side, bounds.getY() + topStrip,
        juce::jmax (0, bounds.getWidth() - side - contentMargin), juce::jmax (0, bounds.getHeight() - topStrip - contentMargin) };
}

void MainComponent::resized()
{
    const auto bounds = getLocalBounds();

    // The avatar is 49 wide, so an offset of 56 leaves 7 pixels to the right edge.
    avatar.setTopLeftPosition (bounds.getWidth() - 56, 21);

    // The highlighter lives in the focused component's viewport or window
    // and sizes itself there; only here does it cover this component.
    if (focusHighlighter.getParentComponent() == this)
        focusHighlighter.setBounds (bounds);

    sidebar.setBounds (bounds.withWidth (juce::jmin (bounds.getWidth(), sidebarWidth)));

    const auto content = getContentBounds();

    // Hidden pages get their bounds too, so showPage() only has to switch visibility.
    for (auto* page : familyPages)
        page->setBounds (content);

    if (queuePage != nullptr)
        queuePage->setBounds (content);

    settingsFrame.setBounds (content);
    loadingScreen.setBounds (content);
}

//==============================================================================
void MainComponent::productsChanged()
{
    // The array owns its pages, so this deletes them: no pointer to a page may be kept across a
    // change of the product list.
    familyPages.clear();

    auto newQueuePage = std::make_unique<GUI_ContentArea> (productManager, progressFormatter, controller, metadata, juce::String());
    newQueuePage->setQueueMode (true);
    newQueuePage->setFilter (4);
    newQueuePage->setSortOrder (4);
    addChildComponent (*newQueuePage);
    // Destroys the previous queue page. The new one was added hidden and appears with showPage
    // (-1).
    queuePage = std::move (newQueuePage);

    // The pages stand in the order of getFamilies(), and that position is the index showPage()
    // takes.
    for (auto& family : productManager.getFamilies())
        addAndMakeVisible (familyPages.add (new GUI_ContentArea (productManager, progressFormatter, controller, metadata, family)));

    // The new pages have no bounds yet, and JUCE does not call this by itself while the
    // component's own size stays the same.
    resized();
    // The pages just added lie above the avatar; this raises it again without taking the keyboard
    // focus.
    avatar.toFront (false);
    checkPaths();
    metadata.requestAllProductInfo();

    loadingScreen.noProducts = productManager.hasNoFamilies;
    loadingScreen.spinner.setVisible (! productManager.hasNoFamilies);
    loadingScreen.repaint();

    // The constructor's call can come before any list has been received, so the batch waits for
    // one. An account without families counts as received.
    if (unattended && ! batchStarted && hasProductList())
    {
        if (productManager.productListError.isNotEmpty())
        {
            // Set before the failure is reported, so that a further change of the list does not
            // enter this block again.
            batchStarted = true;
            failUnattended ("Unattended install: the product list could not be read: " + productManager.productListError);
            return;
        }

        startBatchInstall();
    }
}

bool MainComponent::hasProductList() const
{
    return ! productManager.getFamilies().isEmpty() || productManager.hasNoFamilies;
}

void MainComponent::checkPaths()
{
    const auto relocated = productManager.findRelocatedFamilies();
    // Drives are looked at only when nothing was relocated. The empty result used otherwise is
    // never read, as each condition below tests the relocated families first.
    const auto missing = relocated.none ? productManager.findMissingDrives() : ProductManager::FamilyCheckResult();

    // Nothing of these families can be installed, but the others can: the
    // run leaves them out and names them in its closing summary.
    if (relocated.none && ! missing.none && unattended)
        Quelm::Logging::logMessage ("Unattended install: leaving out " + missing.families.joinIntoString (", ")
                                        + ", whose library drive is not connected, as said above",
            Quelm::LogLevel::warning);

    // Relocated families raise the question in any run, missing drives only in an attended one.
    if (! relocated.none || (! missing.none && ! unattended))
    {
        const auto families = relocated.none ? missing.families : relocated.families;
        const auto text = relocated.none
                              ? "Content drive not available. Please reconnect external drive and restart or reset "
                                "to default location?\n\n"
                                    + missing.details.joinIntoString ("\n")
                              : juce::String ("macOS has moved content to the *Relocated Items* folder and it can no longer be "
                                              "accessed. Reset to default location?");

        // The answer comes after this method has returned, so the family list is captured by
        // value. Choice 0 is Quit and 1 is Reset.
        showDialog ("Setup", text, " Quit | Reset ", [this, families] (int choice)
            {
                if (choice == 0)
                {
                    quit (0);
                    return;
                }

                settingsFrame.resetFamilies (families);
                settingsFrame.productsChanged();
            });
        // The content folders are not verified while the question is open.
        return;
    }

    if (! productManager.verifyContentFolders())
        showDialog ("Setup", "Creating library folders", {});
}

void MainComponent::showPage (int index)
{
    // Leaving the settings requires a valid library folder for each family. The first one that
    // fails ends the call before any visibility changes, so the settings stay on screen. Asking
    // for the settings again skips the check.
    if (index != -2 && settingsFrame.isVisible())
    {
        for (auto& family : productManager.getFamilies())
        {
            if (! productManager.checkLibraryFolder (family))
            {
                errorOccurred ("Please set a valid library folder for " + family);
                return;
            }
        }
    }

    // With -1 or -2 no index matches, so all family pages are hidden.
    for (int i = 0; i < familyPages.size(); ++i)
        familyPages[i]->setVisible (i == index);

    settingsFrame.setVisible (index == -2);

    if (queuePage != nullptr)
        queuePage->setVisible (index == -1);

    // Stands in for a family page that does not exist: with no pages index 0 shows it, with three
    // pages index 2 does not but index 3 does.
    loadingScreen.setVisible (index >= 0 && index >= familyPages.size());
}

bool MainComponent::isSettingsVisible() const
{
    return settingsFrame.isVisible();
}

bool MainComponent::isBusy() const
{
    return productManager.getQueueSize() > 0 || productManager.isInstallerRunning();
}

MainComponent* MainComponent::findParent (juce::Component* component)
{
    // Starts with the component itself, so a main component finds itself; a null component gives
    // null, as does one outside any main component, and callers must expect that.
    for (auto* c = component; c != nullptr; c = c->getParentComponent())
        if (auto* main = dynamic_cast<MainComponent*> (c))
            return main;

    return nullptr;
}

void MainComponent::quit (int exitCode)
{
    // A failure already on its way out is not turned into a success by a
    // later end (of the batch, say) before the process has stopped.
    if (requestedExitCode > 0)
        exitCode = requestedExitCode;

    // After quit (1), a later quit (0) or quit (2) still passes on 1, whereas quit (0) followed by
    // quit (1) ends with 1. The initial -1 means nothing was asked for yet.
    requestedExitCode = exitCode;

    // May be empty if setQuitHandler() was given an empty function; then the code is only
    // recorded.
    if (quitHandler)
        quitHandler (exitCode);
}

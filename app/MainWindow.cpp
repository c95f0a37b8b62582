/*
 * Builds the main window around a settings store: the constructor opens it, hands it to the
 * content, then restores the saved bounds or centres a default size. Changes of the native window
 * arrive through componentPeerChanged(), which reapplies the dark appearance and the size limits.
 * The destructor writes the position back once the content is gone.
 */
#include "app/MainWindow.h"

#include "app/MainComponent.h"
#include "platform/DesktopSession.h"

namespace
{
constexpr int minimumContentWidth = 1113;
constexpr int minimumHeight = 600;
constexpr int maximumSize = 10000;
constexpr int heightWithoutDisplay = 972;
} // namespace

ArdenoApplication::MainWindow::MainWindow (const juce::String& name, juce::LookAndFeel& applicationLookAndFeel,
    const platform::FolderHandle& dataFolder)
    : juce::DocumentWindow (name, juce::Colours::black, juce::DocumentWindow::allButtons, true),
      juce::ComponentMovementWatcher (this)
{
    juce::LookAndFeel::setDefaultLookAndFeel (&applicationLookAndFeel);

    // Comes before the content is built and "/windowPos" is read, since both are given these
    // settings.
    openSettings (settings, dataFolder);

    setContentOwned (new MainComponent (settings, dataFolder), true);

    setResizable (true, false);
    setUsingNativeTitleBar (true);
    applySizeLimits();

    const auto saved = settings.get<juce::String> ("/windowPos", {});

    // A restored window that straddles two displays, or lies partly off screen, fails the last
    // test and is centred at the default size.
    if (saved.isEmpty() || ! restoreWindowStateFromString (saved) || ! isOnOneDisplay())
        centreWithSize (getDefaultSize().getWidth(), getDefaultSize().getHeight());

    tooltipWindow->setOpaque (false);
    setVisible (true);
}

ArdenoApplication::MainWindow::~MainWindow()
{
    // Goes first so that the content, which was handed the settings, is gone before they are
    // saved.
    clearContentComponent();

    settings.set ("/windowPos", getWindowStateAsString());
    settings.save();
}

juce::Rectangle<int> ArdenoApplication::MainWindow::getDefaultSize()
{
    int height = heightWithoutDisplay;

    if (auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        height = juce::roundToInt (primary->userArea.getHeight() * 0.9);

    const auto* limits = getConstrainer();
    // The constrainer's minimum already includes the frame: a 16-pixel frame and a usable height
    // of 1040 give 1129 by 936.
    return { limits != nullptr ? limits->getMinimumWidth() : minimumContentWidth, height };
}

void ArdenoApplication::MainWindow::applySizeLimits()
{
    int frameWidth = 0;

    if (auto* peer = getPeer())
        if (const auto frame = peer->getFrameSizeIfPresent())
            frameWidth = frame->getLeftAndRight();

    setResizeLimits (minimumContentWidth + frameWidth, minimumHeight, maximumSize, maximumSize);
}

bool ArdenoApplication::MainWindow::isOnOneDisplay() const
{
    for (auto& display : juce::Desktop::getInstance().getDisplays().displays)
        if (display.userArea.contains (getBounds()))
            return true;

    return false;
}

void ArdenoApplication::MainWindow::applyDarkAppearance()
{
    if (auto* peer = getPeer())
        platform::DesktopSession::setDarkAppearance (peer->getNativeHandle());
}

void ArdenoApplication::MainWindow::parentHierarchyChanged()
{
    juce::DocumentWindow::parentHierarchyChanged();
    applyDarkAppearance();
}

void ArdenoApplication::MainWindow::componentPeerChanged()
{
    // Without a peer there is no native handle to style and no frame to measure.
    if (getPeer() == nullptr)
        return;

    applyDarkAppearance();
    applySizeLimits();
}

void ArdenoApplication::MainWindow::closeButtonPressed()
{
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->systemRequestedQuit();
}

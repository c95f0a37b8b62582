/*
 * Builds the log window's options from a component and asks the shared Logging object for the
 * window.
 */
#include "widgets/controls/LogWindow.h"

#include "widgets/look/LookAndFeel.h"

namespace Quelm
{

LoggingWindow* getLogWindow (juce::Component& component)
{
    LoggingWindow::Options options;
    options.scale = juce::Component::getApproximateScaleFactorForComponent (&component);

    const auto height = (float) options.rowHeight * 0.8f;
    if (auto* lf = dynamic_cast<LookAndFeel*> (&component.getLookAndFeel()))
        options.font = lf->getFontForHeight (height);
    else
        options.font = juce::Font (height);

    // A factory instead of an object: a call makes a new LookAndFeel and hands over its ownership.
    options.lookAndFeelFactory = []
    {
        return std::make_unique<LookAndFeel>();
    };
    return Logging::getInstance()->getWindow (options);
}

} // namespace Quelm

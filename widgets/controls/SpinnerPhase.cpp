#include "widgets/controls/SpinnerPhase.h"

namespace Quelm
{

int SpinnerPhase::now() { return (int) ((juce::Time::getMillisecondCounter() / 10) % 360); }

juce::Point<float> SpinnerPhase::arcAngles (int d)
{
    const float p = (float) d / 360.0f;
    const float fd = (float) d;
    if (p < 0.25f)
        return { fd, fd + 22.5f };
    if (p < 0.5f)
        return { fd, 4.5f * fd - 292.5f };
    return { 2.75f * fd - 315.0f, fd + 337.5f };
}

juce::Path SpinnerPhase::arc (juce::Rectangle<float> area, int d)
{
    const auto angles = arcAngles (d);
    juce::Path path;
    path.addCentredArc (area.getCentreX(),
        area.getCentreY(),
        area.getWidth() / 2,
        area.getHeight() / 2,
        0.0f,
        juce::degreesToRadians (angles.x),
        juce::degreesToRadians (angles.y),
        true);
    path.applyTransform (juce::AffineTransform::rotation ((float) d * juce::MathConstants<float>::pi / 160.0f,
        area.getCentreX(),
        area.getCentreY()));
    return path;
}

} // namespace Quelm

/*
 * Photographs a component, blurs the picture and paints the tint into it once, so draw is a plain
 * image copy and a changed tint shows only after the next update.
 */
#include "widgets/controls/BlurredSnapshot.h"

#include "platform/gin/ImageEffects.h"

namespace Quelm
{

void BlurredSnapshot::update (juce::Component& component, int radius)
{
    image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    gin::applyStackBlur (image, static_cast<unsigned int> (juce::jmax (0, radius)));

    if (image.isValid() && ! tint.isTransparent())
    {
        juce::Graphics g (image);
        g.fillAll (tint);
    }
}

void BlurredSnapshot::clear() { image = {}; }

void BlurredSnapshot::draw (juce::Graphics& g) const { g.drawImageAt (image, 0, 0); }

} // namespace Quelm

/*
 * Paints a blurred dark rectangle slightly larger than its owner and listens to the owner to stay
 * behind it. A child owner gets the shadow as a sibling in the same parent; an owner without a
 * parent gets a temporary desktop window that takes no clicks or keys.
 */
#include "widgets/controls/DesktopDropshadow.h"

#include "platform/gin/ImageEffects.h"
#include "widgets/look/LookAndFeel.h"

namespace Quelm
{

DesktopDropshadow::DesktopDropshadow (juce::Component& o) : owner (&o)
{
    setLookAndFeel (&o.getLookAndFeel());
    setInterceptsMouseClicks (false, false);

    if (auto* parent = o.getParentComponent())
    {
        parent->addAndMakeVisible (this);
    }
    else
    {
        addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks
                      | juce::ComponentPeer::windowIgnoresKeyPresses);
        setAlwaysOnTop (true);
        const auto scale = o.getDesktopScaleFactor();
        setTransform (juce::AffineTransform::scale (scale));
    }

    o.addComponentListener (this);
    followOwner();
    toBehind (&o);
    setVisible (true);
}

DesktopDropshadow::~DesktopDropshadow()
{
    if (owner != nullptr)
        owner->removeComponentListener (this);
    setLookAndFeel (nullptr);
}

// The 11 pixel margin belongs with the inset of 10 in paint(): an owner of 200 by 100 gets a
// shadow of 222 by 122 whose rectangle is 202 by 102, one pixel beyond the owner on each side,
// with 10 left for the blur.
void DesktopDropshadow::followOwner()
{
    const auto b = owner->getBounds();
    setBounds (b.getX() - 11, b.getY() - 11, juce::jmax (0, b.getWidth() + 22), juce::jmax (0, b.getHeight() + 22));
}

void DesktopDropshadow::paint (juce::Graphics& g)
{
    if (dynamic_cast<LookAndFeel*> (&getLookAndFeel()) == nullptr || getWidth() <= 0 || getHeight() <= 0)
        return;

    juce::Image image (juce::Image::ARGB, getWidth(), getHeight(), true, juce::SoftwareImageType());
    {
        juce::Graphics ig (image);
        ig.setColour (juce::Colours::black.withAlpha (0.5f));
        ig.fillRoundedRectangle (10.0f, 10.0f, (float) juce::jmax (0, getWidth() - 20), (float) juce::jmax (0, getHeight() - 20), 4.0f);
    }
    gin::applyStackBlur (image, 10);
    g.drawImage (image, getLocalBounds().toFloat());
}

void DesktopDropshadow::componentMovedOrResized (juce::Component&, bool, bool) { followOwner(); }

void DesktopDropshadow::componentBroughtToFront (juce::Component&) { toBehind (owner); }

void DesktopDropshadow::componentVisibilityChanged (juce::Component&) { setVisible (owner->isVisible()); }

// The owner is nulled so that the destructor does not unregister a second time; nothing may follow
// the deletion.
void DesktopDropshadow::componentBeingDeleted (juce::Component&)
{
    owner->removeComponentListener (this);
    owner = nullptr;
    delete this;
}

} // namespace Quelm

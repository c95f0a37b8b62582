/*
 * Dims a disabled group of components once, however deeply such groups are nested, and shuts off
 * clicks to its children meanwhile. Alpha multiplies down the component tree, so the outermost
 * disabled group carries the dimming and what lies below it stays at 1.0. A change of enablement
 * or look recalculates the group and then the kit widgets below it.
 */
#include "widgets/controls/Disabler.h"

#include "widgets/look/LookAndFeel.h"
#include "widgets/look/PathButton.h"

namespace Quelm
{

namespace
{
    float disabledAlphaOf (juce::Component& c)
    {
        if (auto* lf = dynamic_cast<LookAndFeel*> (&c.getLookAndFeel()))
            return lf->disabledAlpha;
        return 0.5f;
    }

    Disabler* nearestDisablerAbove (juce::Component& c)
    {
        for (auto* p = c.getParentComponent(); p != nullptr; p = p->getParentComponent())
            if (auto* d = dynamic_cast<Disabler*> (p))
                return d;
        return nullptr;
    }

    template <typename Kind>
    void collect (juce::Component& c, juce::Array<juce::Component*>& found)
    {
        for (auto* child : c.getChildren())
        {
            if (dynamic_cast<Kind*> (child) != nullptr)
                found.add (child);
            collect<Kind> (*child, found);
        }
    }
} // namespace

Disabler::Disabler() : Disabler (juce::String()) { }

Disabler::Disabler (const juce::String& name) : juce::Component (name)
{
    setInterceptsMouseClicks (false, true);
}

bool Disabler::isDisabledByAncestor (juce::Component& c)
{
    for (auto* p = c.getParentComponent(); p != nullptr; p = p->getParentComponent())
        if (auto* d = dynamic_cast<Disabler*> (p); d != nullptr && ! d->isEnabled())
            return true;
    return false;
}

// Full alpha applies also when a disabled Disabler above already dims the component: 0.5 on both
// levels would leave 0.25.
void Disabler::applyDisabledAlpha (juce::Component& c)
{
    if (c.isEnabled() || isDisabledByAncestor (c))
    {
        c.setAlpha (1.0f);
        return;
    }

    const auto* self = dynamic_cast<Disabler*> (&c);
    c.setAlpha ((self != nullptr ? self->dimFactor : 1.0f) * disabledAlphaOf (c));
}

void Disabler::update()
{
    const bool enabled = isEnabled();
    float alpha = 1.0f;
    if (! enabled)
    {
        // The nearest one is enough, because isEnabled() is false as soon as any parent is
        // disabled.
        auto* above = nearestDisablerAbove (*this);
        alpha = above != nullptr && ! above->isEnabled() ? 1.0f : disabledAlphaOf (*this) * dimFactor;
    }
    setAlpha (alpha);
    setInterceptsMouseClicks (false, enabled);

    // Each kit widget below works out its own alpha again.
    juce::Array<juce::Component*> found;
    collect<Disabler> (*this, found);
    collect<PathButton> (*this, found);
    // Called directly because a change of look alone sends no enablement message. A nested
    // Disabler runs update() on its own part again; that repeats work but ends, since it only goes
    // downwards, and gives the same alpha.
    for (auto* c : found)
        c->enablementChanged();
}

void Disabler::enablementChanged()
{
    juce::Component::enablementChanged();
    update();
}

void Disabler::lookAndFeelChanged()
{
    juce::Component::lookAndFeelChanged();
    update();
}

std::unique_ptr<juce::AccessibilityHandler> Disabler::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this,
        ignoredByAccessibility ? juce::AccessibilityRole::ignored
                               : juce::AccessibilityRole::unspecified);
}

} // namespace Quelm

/*
 * Shows a panel over a parent component by placing it in a wrapper that covers the parent. show()
 * photographs the parent, adds the wrapper on top, listens to the parent and takes the keyboard
 * focus; hide() undoes this. When the parent is resized the picture is taken again and the panel
 * re-centred, and when the parent is deleted the modal closes itself. Open modals share one static
 * list, which decides who records the focus to give back.
 */
#include "widgets/modal/Modal.h"

#include "platform/gin/ImageEffects.h"
#include "widgets/look/LookAndFeel.h"

namespace Quelm
{

namespace
{
    const juce::Colour defaultBackdrop = juce::Colour (48, 48, 56).withAlpha (0.5f);
}

Modal::ModalWrapper::ModalWrapper (Modal& o) : owner (o) { setOpaque (true); }

void Modal::ModalWrapper::takeSnapshot (juce::Component& photographed)
{
    // An opaque colour would cover the picture completely, so none is taken.
    if (backdropColour.isOpaque())
        return;

    // Collects only those that were visible, so that a child hidden beforehand stays hidden
    // afterwards.
    juce::Array<juce::Component*> hidden;
    for (auto* child : photographed.getChildren())
        if (dynamic_cast<Modal*> (child) != nullptr && child->isVisible())
        {
            child->setVisible (false);
            hidden.add (child);
        }

    // On a resize the wrapper is already in the parent; left visible, it would be photographed
    // along with its old backdrop and panel.
    const bool wasVisible = isVisible();
    setVisible (false);
    snapshot = photographed.createComponentSnapshot (photographed.getLocalBounds(), true, 1.0f);
    setVisible (wasVisible);
    for (auto* child : hidden)
        child->setVisible (true);

    gin::applyStackBlur (snapshot, (unsigned int) backdropBlurRadius);

    // The veil is painted into the picture once, after the blur, so paint() has a single image to
    // draw.
    if (snapshot.isValid() && ! backdropColour.isTransparent())
    {
        juce::Graphics g (snapshot);
        g.fillAll (backdropColour);
    }
}

void Modal::ModalWrapper::paint (juce::Graphics& g)
{
    if (backdropColour.isOpaque())
        g.fillAll (backdropColour);
    else if (snapshot.isValid())
        g.drawImage (snapshot, getLocalBounds().toFloat());

    const auto bounds = owner.getBounds();
    const int m = shadowRadius;
    const auto& shadow = getPanelShadow();

    if (! shadow.isValid())
        return;

    g.setColour (shadowColour);
    // The image reaches 2 * m beyond the panel on each side, hence the shift. It serves as a mask
    // filled with shadowColour.
    g.drawImageAt (shadow, bounds.getX() - 2 * m, bounds.getY() - 2 * m, true);
}

const juce::Image& Modal::ModalWrapper::getPanelShadow()
{
    const auto bounds = owner.getBounds();
    const int m = shadowRadius;
    // The panel's position is left out, so moving it keeps the cached image. The colour is no part
    // of the key either, as it is applied only in paint().
    const juce::Rectangle<int> shape (shadowOffset.x, shadowOffset.y, bounds.getWidth(), bounds.getHeight());

    if (shape == panelShadowShape && m == panelShadowRadius && cornerSize == panelShadowCorner)
        return panelShadow;

    // The key is stored before the size check, so an empty result is remembered too.
    panelShadowShape = shape;
    panelShadowRadius = m;
    panelShadowCorner = cornerSize;
    panelShadow = {};

    // Leaves room for the blur to fade out: a 400 by 300 panel with m 30 needs 520 by 420. With
    // the offset 0, 10 the shape starts at 60, 70 in it.
    const int w = bounds.getWidth() + 4 * m, h = bounds.getHeight() + 4 * m;
    if (w < 3 || h < 3)
        return panelShadow;

    panelShadow = juce::Image (juce::Image::SingleChannel, w, h, true, juce::SoftwareImageType());
    {
        // The inner scope ends the drawing before the blur works on the same image.
        juce::Graphics sg (panelShadow);
        sg.setColour (juce::Colours::white);
        sg.fillRoundedRectangle (juce::Rectangle<int> (bounds.getWidth(), bounds.getHeight())
                                     .toFloat()
                                     .translated ((float) (2 * m + shadowOffset.x), (float) (2 * m + shadowOffset.y)),
            cornerSize);
    }
    gin::applyStackBlur (panelShadow, (unsigned int) m);
    return panelShadow;
}

// The wrapper is a member of the panel and at the same time its parent component, so the panel is
// on screen only through it.
Modal::Modal() : wrapper (*this)
{
    getProperties().set ("enableFocusHighlighter", false);
    setWantsKeyboardFocus (true);
    wrapper.addAndMakeVisible (this);
}

// The panel leaves the wrapper first, because the member is destroyed before the Component base.
// The earlier focus is dropped here, not restored as in hide().
Modal::~Modal()
{
    wrapper.removeChildComponent (this);
    openModals.removeFirstMatchingValue (this);
    stopListening();
    previousFocus = nullptr;
    buttons.clear();
    wrapper.snapshot = {};
}

void Modal::show (juce::Component& newParent)
{
    // Only the first modal of a stack records the focus. A later one would record a component
    // inside the modal beneath it.
    if (openModals.isEmpty())
        previousFocus = juce::Component::getCurrentlyFocusedComponent();

    // Must be set before takeSnapshot(), which uses both for the picture.
    wrapper.backdropColour = findColourOrDefault (backdropColourId, defaultBackdrop);
    wrapper.backdropBlurRadius = 20;

    if (listenedParent != &newParent)
        stopListening();

    parent = &newParent;
    openModals.addIfNotAlreadyThere (this);

    // Taken before the wrapper joins the new parent. The wrapper then gets its size before the
    // panel is centred in it.
    wrapper.takeSnapshot (newParent);
    wrapper.setBounds (newParent.getLocalBounds());
    centreInWrapper();

    newParent.addAndMakeVisible (wrapper);
    wrapper.toFront (false);
    newParent.addComponentListener (this);
    listenedParent = &newParent;

    setVisible (true);

    // Only what is on screen can hold the keyboard focus.
    if (isShowing())
        grabKeyboardFocus();
}

// May be called on a modal that is not open: with no parent there is no focus to return and
// nothing to detach.
void Modal::hide()
{
    setVisible (false);

    if (parent != nullptr)
    {
        if (auto* focus = previousFocus.get(); focus != nullptr && (focus->isShowing() || focus->isOnDesktop()))
            focus->grabKeyboardFocus();
        previousFocus = nullptr;

        stopListening();
        parent->removeChildComponent (&wrapper);
        parent = nullptr;
        wrapper.snapshot = {};
    }

    openModals.removeFirstMatchingValue (this);
}

void Modal::focusDefaultComponent()
{
    if (isShowing())
        grabKeyboardFocus();
}

void Modal::stopListening()
{
    if (listenedParent != nullptr)
        listenedParent->removeComponentListener (this);
    listenedParent = nullptr;
}

// Checks the two pointers separately, since parent and listenedParent can differ. No listener is
// removed, as the component is already going away.
void Modal::componentBeingDeleted (juce::Component& component)
{
    if (&component == listenedParent)
        listenedParent = nullptr;

    if (&component != parent)
        return;

    // The parent goes first (it takes the wrapper off itself): the modal
    // closes without ever reaching for it again.
    setVisible (false);
    parent = nullptr;
    previousFocus = nullptr;
    wrapper.snapshot = {};
    openModals.removeFirstMatchingValue (this);
}

void Modal::componentMovedOrResized (juce::Component& component, bool, bool wasResized)
{
    // A mere move leaves the parent's size, and so the picture and the centring, as they were.
    if (! wasResized || parent == nullptr || &component != parent)
        return;

    // takeSnapshot() hides the wrapper for a moment, which takes the focus from anything inside
    // it. The weak reference covers a component deleted meanwhile.
    juce::WeakReference<juce::Component> focused (juce::Component::getCurrentlyFocusedComponent());
    wrapper.setBounds (parent->getLocalBounds());
    wrapper.takeSnapshot (*parent);
    centreInWrapper();

    if (auto* f = focused.get(); f != nullptr && f->isShowing())
        f->grabKeyboardFocus();
}

void Modal::setDropShadow (juce::Colour colour, int radius)
{
    wrapper.backdropColour = colour;
    wrapper.backdropBlurRadius = radius;
}

void Modal::setCornerSize (float cornerSize)
{
    wrapper.cornerSize = cornerSize;
    wrapper.setOpaque (cornerSize < 1.0f);
    repaint();
}

// Only the wrapper needs a repaint. A new offset or radius makes getPanelShadow() build the image
// again; a new colour alone does not.
void Modal::setPanelShadow (juce::Point<int> offset, int radius, juce::Colour colour)
{
    wrapper.shadowOffset = offset;
    wrapper.shadowRadius = radius;
    wrapper.shadowColour = colour;
    wrapper.repaint();
}

bool Modal::isAnyModalOpen() { return ! openModals.isEmpty(); }

// Asks whether the colour is specified first, because JUCE's findColour() asserts and returns
// black for an unknown id.
juce::Colour Modal::findColourOrDefault (int colourId, juce::Colour fallback) const
{
    if (isColourSpecified (colourId))
        return findColour (colourId);
    if (getLookAndFeel().isColourSpecified (colourId))
        return getLookAndFeel().findColour (colourId);
    return fallback;
}

void Modal::centreInWrapper()
{
    setCentrePosition (wrapper.getWidth() / 2, wrapper.getHeight() / 2);
}

void Modal::paint (juce::Graphics& g)
{
    // Another kind of look-and-feel draws no panel at all.
    if (auto* lf = dynamic_cast<LookAndFeel*> (&getLookAndFeel()))
        lf->drawModalBackground (g, *this, wrapper.cornerSize);
}

void Modal::resized()
{
    // Moving the panel does not change its size, so this does not call resized() again.
    centreInWrapper();

    if (buttons.isEmpty())
        return;

    juce::Rectangle<int> area;
    if (buttonInset >= 0)
        area = getLocalBounds().reduced (buttonInset);
    else
        area = margins.subtractedFrom (getLocalBounds());
    area.setSize (juce::jmax (0, area.getWidth()), juce::jmax (0, area.getHeight()));

    // Room for 166 per button plus gaps of 11: two buttons need 2 * 166 + 11 = 343. A wider area
    // is cut to that and centred; in a narrower one the equal columns shrink.
    const int rowWidth = 177 * buttons.size() - 11;
    if (area.getWidth() > rowWidth)
        area = area.withTrimmedLeft ((area.getWidth() - rowWidth) / 2).withWidth (rowWidth);

    // The first button's height stands for the whole row, so it has to be set before the panel is
    // laid out.
    const int rowHeight = juce::jmin (buttons.getFirst()->getHeight(), area.getHeight());
    const auto row = area.removeFromBottom (rowHeight);

    juce::Grid grid;
    grid.justifyItems = juce::Grid::JustifyItems::stretch;
    grid.alignItems = juce::Grid::AlignItems::stretch;
    grid.justifyContent = juce::Grid::JustifyContent::stretch;
    grid.alignContent = juce::Grid::AlignContent::stretch;
    grid.templateRows = { juce::Grid::TrackInfo (juce::Grid::Fr (1)) };
    grid.columnGap = grid.rowGap = juce::Grid::Px (11);
    for (auto* button : buttons)
    {
        grid.templateColumns.add (juce::Grid::TrackInfo (juce::Grid::Fr (1)));
        grid.items.add (juce::GridItem (*button));
    }
    grid.performLayout (row);

    // Marks the last button, the same one that ModalDialog presses on Return.
    for (auto* button : buttons)
        button->getProperties().set ("defaultButton", button == buttons.getLast());
}

bool Modal::keyPressed (const juce::KeyPress&) { return true; }

std::unique_ptr<juce::AccessibilityHandler> Modal::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::dialogWindow);
}

} // namespace Quelm

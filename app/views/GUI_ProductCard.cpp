/*
 * Draws a product as a clickable icon tile or list row and turns clicks into controller actions.
 * setProduct() binds the card to an id and sizes it for one of the layouts, so a card can be
 * reused for another product. Icon, progress and state callbacks are filtered by that id and
 * mostly just ask for a repaint; paintButton() then reads the current product record and icon
 * afresh. Hover and busy values move in timerCallback() and feed the drawing. A plain click
 * cancels or downloads, while a popup click or the hidden menu button opens the context menu.
 */
#include "app/views/GUI_ProductCard.h"

#include "app/Controller.h"
#include "app/views/GUI_LookAndFeel.h"
#include "app/views/Palette.h"
#include "app/views/ProductStateStyle.h"
#include "widgets/look/DrawingHelpers.h"

namespace
{
constexpr int cardWidth = 137;
constexpr int cardHeight = 197;
constexpr int listRowHeight = 40;

constexpr juce::uint32 freeBadgeColour = 0x4d38bdf8;
constexpr juce::uint32 newBadgeColour = 0x4dfaa020;

// Fixed margins can exceed a very small card, so sizes stop at 0; the position is kept as given.
juce::Rectangle<float> nonNegative (float x, float y, float w, float h)
{
    return { x, y, juce::jmax (0.0f, w), juce::jmax (0.0f, h) };
}
} // namespace

GUI_ProductCard::GUI_ProductCard (ProductManager& productManagerToUse, Controller& controllerToUse,
    GUI_IconLoader& iconLoaderToUse)
    : juce::Button ({}),
      productManager (productManagerToUse),
      controller (controllerToUse),
      iconLoader (iconLoaderToUse)
{
    // Never seen and never hit by the mouse: it is how keyboard and
    // accessibility users reach the menu.
    menuButton.setWantsKeyboardFocus (true);
    menuButton.setMouseClickGrabsKeyboardFocus (true);
    // Transparent rather than hidden, because a component that is not visible can take no keyboard
    // focus and is not offered to screen readers.
    menuButton.setAlpha (0.0f);
    // Clicks pass through to the card beneath.
    menuButton.setInterceptsMouseClicks (false, false);
    menuButton.onClickCallback = [this]
    {
        showContextMenu (&menuButton);
    };
    addAndMakeVisible (menuButton);

    setSize (cardWidth, cardHeight);
    iconLoader.addListener (this);
    productManager.addListener (this);
}

GUI_ProductCard::~GUI_ProductCard()
{
    // Both sources and the timer are cut off here, while the members their callbacks use still
    // exist.
    iconLoader.removeListener (this);
    productManager.removeListener (this);
    stopTimer();
}

void GUI_ProductCard::setProduct (int newProductId, bool, bool iconView)
{
    // With the same id only the size is set again, so switching between layouts keeps the
    // animations and starts no icon load.
    if (newProductId != productId)
    {
        productId = newProductId;

        // The loader remembers what was asked for, so cards that are reused do not load the same
        // icon repeatedly. reloadIcon() skips this test to force a new load.
        if (! iconLoader.getIcon (productId).requested)
            iconLoader.loadIconAsync (productId);

        menuButton.setButtonText (productManager.getProduct (productId).data.DISPLAY_NAME + " actions");

        // A reused card takes the new product's ring at once rather than animating from the old one's.
        busyAnimation.value = busyAnimation.target = productManager.getProduct (productId).isIdle() ? 0.0f : 1.0f;
        repaint();
    }

    // A row gets no width of its own and relies on being given one later. paintButton() tells the
    // layouts apart by width against height, so a row has to be wider than its 40 pixels.
    if (iconView)
        setSize (cardWidth, cardHeight);
    else
        setSize (0, listRowHeight);
}

void GUI_ProductCard::reloadIcon()
{
    iconLoader.loadIconAsync (productId);
}

const ProductStateStyle& GUI_ProductCard::styleFor (const product::Instance& product)
{
    // A running action decides the look before the stored state does, so label and ring colour
    // follow the work in progress.
    return product.isIdle() ? ProductStateStyle::forState ((int) product.state.load())
                            : ProductStateStyle::forAction ((int) product.action.load());
}

bool GUI_ProductCard::isNew (const juce::String& purchaseDate, juce::Time now)
{
    if (purchaseDate.isEmpty())
        return false;

    // A record holding nothing but the date is enough to reuse the rule in ProductData, so cards
    // and other views agree on what counts as new.
    ProductData data;
    data.PAYMENT_DATE = purchaseDate;
    return data.isNew (now);
}

//==============================================================================
void GUI_ProductCard::mouseEnter (const juce::MouseEvent& event)
{
    // The base class goes first to keep the button's own hover state in step.
    juce::Button::mouseEnter (event);
    hoverAnimation.setTarget (1.0f);
}

void GUI_ProductCard::mouseExit (const juce::MouseEvent& event)
{
    juce::Button::mouseExit (event);
    hoverAnimation.setTarget (0.0f);
}

void GUI_ProductCard::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    // The menu button sits in the bottom right corner under the tile. At 137 x 197, c is 60 and
    // the bounds are 81, 141, 52 x 52. In a row of 40, c is 0 and the button has no area.
    const auto c = juce::jmin (juce::jmax (h - cardWidth, 0), w);

    menuButton.setBounds (w - c + 4, 141, juce::jmax (c - 8, 0), juce::jmax (h - 145, 0));
}

void GUI_ProductCard::timerCallback()
{
    // Two separate tests, because joining them with || would skip the second advance() whenever
    // the first one returned true.
    if (hoverAnimation.advance())
        repaint();

    if (busyAnimation.advance())
        repaint();

    // The timer runs for both animations, so it may stop only when neither has further to go.
    if (hoverAnimation.hasArrived() && busyAnimation.hasArrived())
        stopTimer();
}

void GUI_ProductCard::iconLoaded (int id)
{
    if (id == productId)
        repaint();
}

void GUI_ProductCard::progressUpdated (int id)
{
    // Nothing is stored: painting reads the progress from the product itself.
    if (id == productId)
        repaint();
}

void GUI_ProductCard::stateUpdated (int id)
{
    if (id != productId)
        return;

    using Action = product::Instance::ProdAction;
    const auto action = productManager.getProduct (productId).action.load();
    const bool running = action == Action::downloading || action == Action::verifying || action == Action::uninstalling;

    // Any action other than these three lets the ring fade out again.
    busyAnimation.setTarget (running ? 1.0f : 0.0f);
    repaint();
}

//==============================================================================
void GUI_ProductCard::clicked (const juce::ModifierKeys& modifiers)
{
    juce::Button::clicked (modifiers);

    // Handled before the rest, so that opening the menu cannot also start or cancel a download.
    if (modifiers.isPopupMenu())
    {
        showContextMenu (nullptr);
        return;
    }

    const auto& product = productManager.getProduct (productId);
    const auto state = product.state.load();

    // Busy is tested before the state, so a click during an action cancels it whatever the state
    // says. A click on an idle product that is installed does nothing.
    if (! product.isIdle())
        controller.cancelDownload (product.data.PRODUCT_ID);
    else if (state == ProductState::updateAvailable || state == ProductState::notInstalled)
        controller.download (product.data.PRODUCT_ID);
}

void GUI_ProductCard::showContextMenu (juce::Component* target)
{
    const auto& product = productManager.getProduct (productId);
    // Taken from the state even while an action runs, since the permissions belong to the state;
    // the idle flag is then combined with each of them.
    const auto& style = ProductStateStyle::forState ((int) product.state.load());
    const auto idle = product.isIdle();
    // Copied for the callback, because the card may show another product by the time the menu is
    // answered.
    const auto id = product.data.PRODUCT_ID;

    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());

    // The item numbers here have to match the cases of the switch below. Dismissing the menu gives
    // 0, which falls to its default.
    if (product.data.CATEGORY == "main")
        menu.addItem (5, "Version History");

    menu.addItem (2, "Verify", style.canVerify && idle);
    menu.addSeparator();

    if (style.canDownload && idle)
        menu.addItem (4, "Download");

    // The item is always listed: greyed when the state or a running action forbids it, enabled
    // when the manager agrees, and otherwise greyed with the reason in its text.
    if (! (style.canUninstall && idle))
        menu.addItem (1, "Uninstall", false);
    else if (productManager.canUninstall (id))
        menu.addItem (1, "Uninstall");
    else
        menu.addItem (1, "Uninstall [Disabled: required expansion]", false);

    auto options = juce::PopupMenu::Options().withMinimumWidth (getWidth());

    if (target != nullptr)
    {
        options = options.withTargetComponent (target);
    }
    else
    {
        const auto mouseY = juce::roundToInt (juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().y);
        // Opened by mouse, the menu lines up with the card's left edge but with the pointer's
        // height. For a card at x = 100 and a pointer at y = 300 the area starts at 104, 290.
        options = options.withTargetScreenArea ({ getScreenX() + 4, mouseY - 10, getWidth(), 1 });
    }

    // The answer acts on the product the menu was opened for; the controller
    // looks it up again, so one that has left the catalogue meanwhile is left alone.
    menu.showMenuAsync (options, [safe = juce::Component::SafePointer<GUI_ProductCard> (this), id] (int result)
        {
            auto* card = safe.getComponent();

            if (card == nullptr)
                return;

            switch (result)
            {
                case 1: card->controller.deleteProduct (id); break;
                case 2: card->controller.deepVerify (id); break;
                case 4: card->controller.download (id); break;
                case 5: card->controller.versionHistory (id); break;
                default: break;
            }
        });
}

//==============================================================================
bool GUI_ProductCard::clipToFade (juce::Graphics& g)
{
    // Lets cards scrolled up under the top of their viewport fade away. Returns false when nothing
    // of the card would show; outside a viewport there is no fade.
    auto* viewport = findParentComponentOfClass<juce::Viewport>();

    if (viewport == nullptr)
        return true;

    // The viewport may carry its own fade position as properties; otherwise the fade covers 115 to
    // 135.
    const auto& fade = viewport->getProperties();
    const int fadeStart = fade.getWithDefault ("fadeStart", 115);
    const int fadeHeight = fade.getWithDefault ("fadeHeight", 20);
    const auto y = viewport->getLocalArea (this, getLocalBounds()).getY();

    if (y >= fadeStart + fadeHeight)
        return true;

    // The number of card rows above the start of the fade. With the card's top at 100 it is 15:
    // rows 0 to 14 vanish, 15 to 35 fade in and the rest is opaque. It is negative for a card that
    // begins inside the fade.
    const auto l = fadeStart - y;

    if (l >= getHeight())
        return false;

    // Created clear, so rows that neither fill below reaches stay transparent.
    juce::Image mask (juce::Image::ARGB, juce::jmax (1, getWidth()), getHeight(), true);
    {
        juce::Graphics m (mask);
        const auto top = (float) l;
        const auto bottom = (float) (l + fadeHeight);

        // The gradient keeps its unclamped ends and just the filled areas are limited to the card.
        // A card whose top is at 125 thus begins at half strength, in line with its neighbours.
        m.setGradientFill (juce::ColourGradient::vertical (juce::Colours::white.withAlpha (0.0f), top,
            juce::Colours::white, bottom));
        m.fillRect (juce::Rectangle<float>::leftTopRightBottom (0.0f, juce::jmax (0.0f, top), (float) getWidth(),
            juce::jmin (bottom, (float) getHeight())));

        m.setColour (juce::Colours::white);
        m.fillRect (juce::Rectangle<float>::leftTopRightBottom (0.0f, juce::jmax (0.0f, bottom), (float) getWidth(),
            (float) getHeight()));
    }

    g.reduceClipRegion (mask, {});
    return true;
}

void GUI_ProductCard::paintButton (juce::Graphics& g, bool, bool)
{
    // Leaving here also skips the accessible name below, which a hidden card takes on when it is
    // next painted.
    if (! clipToFade (g))
        return;

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    const auto& product = productManager.getProduct (productId);
    const auto& style = styleFor (product);
    // Doubled, so the effect is complete halfway through the animation: 0.3 gives 0.6, and 0.5 or
    // more gives 1.
    const auto hover = juce::jmin (1.0f, 2.0f * hoverAnimation.value);
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    if (w > h)
    {
        g.setColour (juce::Colour (0x20000000));
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 7.0f);
        drawIcon (g, nonNegative (2.5f, 2.5f, h - 5.0f, h - 5.0f), hover, (float) product.progress.completion.load());

        g.setColour (color::headerText);
        g.setFont (GUI_LookAndFeel::fontFor (*this, 500, 15.0f));
        // The text starts a tenth of the height past the square icon, at 44 in a row of 40.
        Quelm::drawTextLines (g, product.data.DISPLAY_NAME, juce::Justification::centredLeft,
            nonNegative (1.1f * h, 0.0f, w - 1.1f * h, h), 1.1f);
    }
    else
    {
        paintIconView (g, product, style, hover);
    }

    const auto accessibleName = product.data.DISPLAY_NAME + " " + style.label;

    // The text is for screen readers and is not drawn. Setting it asks for a repaint, so it is set
    // only when name or label has changed.
    if (accessibleName != getButtonText())
        setButtonText (accessibleName);
}

void GUI_ProductCard::paintIconView (juce::Graphics& g, const product::Instance& product,
    const ProductStateStyle& style, float hover)
{
    using Action = product::Instance::ProdAction;

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const juce::Rectangle<float> tile (0.0f, 0.0f, w, w);

    // The opacity goes from 0.125 at rest to 0.18 at full hover; withAlpha() replaces the zero
    // alpha of the constant.
    g.setColour (juce::Colour (0x00bcc6ff).withAlpha (0.125f + 0.055f * hover));
    g.fillRoundedRectangle (tile, 7.0f);

    drawIcon (g, nonNegative (6.0f, 6.0f, w - 12.0f, w - 12.0f), hover, (float) product.progress.completion.load());

    const auto isFree = product.data.FREE;

    if (isFree || isNew (product.data.PAYMENT_DATE, juce::Time::getCurrentTime()))
    {
        // The constants carry about 30 percent alpha for the box, and the text uses the same
        // colour made opaque. A free product shows "FREE" even if it is also new.
        const juce::Colour badgeColour (isFree ? freeBadgeColour : newBadgeColour);
        const juce::Rectangle<float> badge (w - 54.0f, 8.0f, 46.0f, 23.0f);

        g.setColour (badgeColour);
        g.fillRoundedRectangle (badge, 3.0f);
        g.setColour (badgeColour.withAlpha (1.0f));
        g.setFont (GUI_LookAndFeel::fontFor (*this, 400, 12.0f));
        g.drawText (isFree ? "FREE" : "NEW", badge, juce::Justification::centred, false);
    }

    // The overlay fades with this value, and below 0.01 it would not be visible, so its drawing is
    // spared.
    if (const auto b = busyAnimation.value; b >= 0.01f)
    {
        const auto action = product.action.load();
        const auto p = action == Action::downloading                                     ? product.progress.filesComplete.load()
                       : (action == Action::verifying || action == Action::uninstalling) ? product.progress.actionProgress.load()
                                                                                         : product.progress.completion.load();

        // A progress that is not a number draws as none rather than as a ring from nowhere.
        if (p < 1.0 && ! std::isnan (p))
        {
            // A negative progress counts as 0. One of 1 or more never gets here, so the overlay
            // goes as soon as the work is complete, without waiting for the fade.
            const auto shown = juce::jlimit (0.0, 1.0, p);
            // Centres the ring in the part of the tile above the label strip: at a width of 137
            // its centre is at 57 with a label and at 68.5 without.
            const auto o = style.label.isNotEmpty() ? 23.0f : 0.0f;
            const juce::Rectangle<float> ring (w / 2.0f - 29.0f, (w - o) / 2.0f - 29.0f, 58.0f, 58.0f);

            g.setColour (color::background.withAlpha (0.75f * b));
            g.fillRoundedRectangle (tile, 7.0f);

            g.setColour (color::queueBox.withAlpha (0.75f * b));
            g.drawEllipse (ring, 2.0f);

            juce::Path arc;
            // Angles start at the top and run clockwise, so a progress of 0.25 ends at three
            // o'clock.
            arc.addArc (ring.getX(), ring.getY(), ring.getWidth(), ring.getHeight(), 0.0f,
                juce::MathConstants<float>::twoPi * (float) shown, true);
            g.setColour (style.ringColour.withAlpha (b));
            g.strokePath (arc, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

            g.setFont (GUI_LookAndFeel::fontFor (*this, 400, 15.0f));
            // Cut off, not rounded: 0.999 still reads 99%.
            g.drawText (juce::String::formatted ("%d%%", (int) (shown * 100.0)), ring, juce::Justification::centred, false);
        }
    }

    g.setColour (color::headerText);
    g.setFont (GUI_LookAndFeel::fontFor (*this, 500, 15.0f));
    Quelm::drawTextLines (g, product.data.DISPLAY_NAME, juce::Justification::centredTop,
        nonNegative (15.0f, w + 10.0f, w - 30.0f, h - w - 10.0f), 1.1f);

    // Drawn after the overlay so that the label is not dimmed with the tile. An installed product
    // needs none.
    if (style.label.isNotEmpty() && style.label != "installed")
    {
        const auto label = nonNegative (8.0f, w - 31.0f, w - 16.0f, 23.0f);

        g.setFont (GUI_LookAndFeel::fontFor (*this, 500, 13.0f));
        g.setColour (color::sidebarButton.overlaidWith (style.labelColour.withAlpha (0.3f)));
        g.fillRoundedRectangle (label, 4.6f);
        g.setColour (style.labelColour);
        g.drawText (style.label, label, juce::Justification::centred, false);
    }
}

void GUI_ProductCard::drawIcon (juce::Graphics& g, juce::Rectangle<float> area, float hover, float completion)
{
    const auto& icon = iconLoader.getIcon (productId);

    if (! icon.loaded || ! icon.colour.isValid())
    {
        drawPlaceholder (g, area, productManager.getProduct (productId));
        return;
    }

    // At rest the icon is inset by a tenth of the area, so 125 gives an icon of 100. At full hover
    // the inset shrinks to 8.25 and the icon grows to 108.5, with its shadow growing alongside.
    const auto d = 0.1f * area.getWidth();
    const auto e = hover * area.getWidth();
    const auto shadowArea = nonNegative (area.getX() - 0.066f * e, area.getY() + d - 0.066f * e,
        area.getWidth() + 0.132f * e, area.getHeight() + 0.132f * e);
    const auto i = d - 0.034f * e;
    const auto iconArea = nonNegative (area.getX() + i, area.getY() + i, area.getWidth() - 2.0f * i,
        area.getHeight() - 2.0f * i);

    const auto draw = [&g] (const juce::Image& image, juce::Rectangle<float> into, float opacity)
    {
        // A variant that is missing is passed over and the others are still drawn.
        if (! image.isValid() || opacity <= 0.0f)
            return;

        g.setOpacity (opacity);
        g.drawImage (image, into, juce::RectanglePlacement (0), false);
    };

    // The grey icon lies underneath and the coloured one is blended over it, so a product gains
    // colour as its files arrive. At completion 1 the grey layer is left out.
    if (completion < 1.0f)
    {
        draw (icon.greyShadow, shadowArea, 0.5f);
        draw (icon.grey, iconArea, 1.0f);

        if (hover > 0.0f)
            draw (icon.brightGrey, iconArea, hover);
    }

    if (completion > 0.0f)
    {
        // Squared so that colour comes in slowly at first: half complete gives a quarter of the
        // strength.
        const auto r = completion * completion;

        draw (icon.colourShadow, shadowArea, 0.5f * r);

        // At full hover the contrast image covers the same area at the same strength, so the plain
        // one is not needed.
        if (hover < 1.0f)
            draw (icon.colour, iconArea, r);

        if (hover > 0.0f)
            draw (icon.contrast, iconArea, hover * r);
    }

    // Keeps the last image's opacity from carrying over to whatever is drawn next.
    g.setOpacity (1.0f);
}

void GUI_ProductCard::drawPlaceholder (juce::Graphics& g, juce::Rectangle<float> area, const product::Instance& product)
{
    // Until the icon arrives, or when it cannot be shown: a faint disc with
    // the product's first letter, so the tile never looks broken.
    const auto disc = area.reduced (area.getWidth() * 0.2f);

    if (disc.isEmpty() || product.data.DISPLAY_NAME.isEmpty())
        return;

    g.setColour (color::headerText.withAlpha (0.08f));
    g.fillEllipse (disc);
    g.setColour (color::headerText.withAlpha (0.35f));
    // Scaled with the disc, so it suits tile and row alike: an area of 125 gives a disc of 75 and
    // letters of 30.
    g.setFont (GUI_LookAndFeel::fontFor (*this, 500, disc.getHeight() * 0.4f));
    g.drawText (product.data.DISPLAY_NAME.trimStart().substring (0, 1).toUpperCase(), disc, juce::Justification::centred, false);
}

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/views/AnimatedValue.h"
#include "app/views/GUI_IconLoader.h"
#include "products/ProductManager.h"
#include "widgets/look/PathButton.h"

class Controller;
struct ProductStateStyle;

/** The tile of one product in a page's grid: its icon (grey until the
    product is on disk, in colour as it arrives), its name, a "FREE" or "NEW"
    badge, a state label and, while an action runs, a progress ring.

    A click downloads, updates or stops the product; a secondary click (or the
    invisible, focusable menu button) opens its menu. Every action goes
    through the controller; the card reads the product from the manager each
    time it paints or acts and keeps nothing of it but its id.
*/
class GUI_ProductCard : public juce::Button,
                        public GUI_IconLoader::Listener,
                        public ProductManager::Listener,
                        private juce::Timer
{
public:
    GUI_ProductCard (ProductManager& productManager, Controller& controller, GUI_IconLoader& iconLoader);
    ~GUI_ProductCard() override;

    /** Shows the product, 137 x 197 in icon view, a row 40 high otherwise
        (whose width the page sets). isSelected has no effect. */
    void setProduct (int productId, bool isSelected, bool iconView);
    int getProductId() const noexcept { return productId; }

    void reloadIcon();

    /** The product's menu, at the target or else under the mouse. */
    void showContextMenu (juce::Component* target);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void resized() override;
    using juce::Button::clicked;
    void clicked (const juce::ModifierKeys&) override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    void iconLoaded (int productId) override;
    void stateUpdated (int productId) override;
    void progressUpdated (int productId) override;

    /** Whether a product bought on the date ("yyyy-mm-dd") counts as new at now. */
    static bool isNew (const juce::String& purchaseDate, juce::Time now);

    /** The style the card draws the product in: by its action while busy, else by its state. */
    static const ProductStateStyle& styleFor (const product::Instance& product);

    Quelm::PathButton menuButton { "ellipsis-v.svg", true, 0.1f };

private:
    void timerCallback() override;

    /** Limits painting to what lies below the fade under the pinned header;
        false when nothing of the card is left to paint. */
    bool clipToFade (juce::Graphics&);

    void drawIcon (juce::Graphics&, juce::Rectangle<float> area, float hover, float completion);
    void drawPlaceholder (juce::Graphics&, juce::Rectangle<float> area, const product::Instance&);
    void paintIconView (juce::Graphics&, const product::Instance&, const ProductStateStyle&, float hover);

    ProductManager& productManager;
    Controller& controller;
    GUI_IconLoader& iconLoader;
    int productId = 0;

    AnimatedValue hoverAnimation { *this, 100.0f };
    AnimatedValue busyAnimation { *this, 200.0f };

    JUCE_DECLARE_NON_COPYABLE (GUI_ProductCard)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "products/ProductManager.h"

class Controller;

/** One page of products: a family's, or (in queue mode) the download queue.

    For now a plain list, one row per product with its name and state label,
    where a click on a product that can be downloaded downloads it; the
    product cards, headers and the grid come with the family pages.
*/
class GUI_ContentArea : public juce::Component,
                        public ProductManager::Listener
{
public:
    GUI_ContentArea (ProductManager& productManager, Controller& controller, const juce::String& family);
    ~GUI_ContentArea() override;

    void setQueueMode (bool shouldShowQueue);
    void setFilter (int code);
    void setSortOrder (int order);

    const juce::String& getFamily() const noexcept { return family; }

    /** The products shown, in their order. */
    juce::Array<int> getShownProducts() const;

    void paint (juce::Graphics&) override;
    void mouseUp (const juce::MouseEvent&) override;

    void stateUpdated (int) override { repaint(); }
    void progressUpdated (int) override { repaint(); }
    void queueSizeChanged (int) override { repaint(); }

private:
    int productAt (juce::Point<int> position) const;

    ProductManager& productManager;
    Controller& controller;
    juce::String family;
    bool queueMode = false;
    int filter = 0;
    int sortOrder = 1;

    JUCE_DECLARE_NON_COPYABLE (GUI_ContentArea)
};

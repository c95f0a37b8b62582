#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class MainComponent;
class ProductManager;

/** The views' way to act on a product.

    For now the least that the window needs: a download goes straight to the
    product manager. The confirmations before a download, uninstalling,
    verifying and the version history come with the product cards.
*/
class Controller
{
public:
    Controller (MainComponent& mainComponent, ProductManager& productManager);

    void download (int productId);
    void cancelDownload (int productId);

    /** The "Error" dialog with the text, for a component of the window. */
    static void showError (juce::Component* from, const juce::String& text);

private:
    MainComponent& mainComponent;
    ProductManager& productManager;

    JUCE_DECLARE_NON_COPYABLE (Controller)
};

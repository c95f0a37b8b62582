#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/views/GUI_Button.h"
#include "app/views/GUI_DownloadButton.h"
#include "app/views/GUI_HeaderText.h"
#include "products/ProductManager.h"

#include <set>

class Controller;
class Metadata;

/** The first item of a family page: the family's plug-in in a framed panel
    with its screenshot, logo, an "UPDATE" or "NEW" badge and its
    description, the version, a button that installs or updates it and a
    menu of its other actions.

    The pictures come from the metadata service's cache; they are read on
    the first paint after they were fetched and kept until the next update.
    Server texts are drawn as plain text.
*/
class GUI_PluginHeader : public juce::Component,
                         public juce::AsyncUpdater,
                         public ProductManager::Listener
{
public:
    GUI_PluginHeader (Controller& controller, ProductManager& productManager, Metadata& metadata);
    ~GUI_PluginHeader() override;

    /** Shows the first of the ids (product 0 when there is none). */
    void update (juce::Array<int> ids);

    void paint (juce::Graphics&) override;
    void resized() override;

    void stateUpdated (int productId) override;
    void progressUpdated (int productId) override;
    void handleAsyncUpdate() override;

    void showActionMenu();

    /** The version text: in state 4 "installed → available" (only the
        installed one when they are equal), the available one otherwise. */
    static juce::String versionText (ProductState state, const juce::String& installed, const juce::String& available);

    /** The badge for the product: "UPDATE", "NEW" or none. */
    static juce::String badgeFor (const product::Instance& product, juce::Time now);

    GUI_HeaderText title { "Plugin" };
    GUI_Button menuButton { "Menu" };
    GUI_DownloadButton downloadButton { "Install" };
    juce::Label versionLabel;

    /** The picture of the address from the cache: none while it is not
        there, or when it is not a picture. */
    static std::unique_ptr<juce::Drawable> loadPicture (const juce::String& url);

private:
    int shownId() const { return productIds.isEmpty() ? 0 : productIds.getFirst(); }
    void download();

    Controller& controller;
    ProductManager& productManager;
    Metadata& metadata;
    juce::Array<int> productIds;
    std::set<int> requestedIds;
    std::unique_ptr<juce::Drawable> logo, screenshot;
    juce::String description;

    JUCE_DECLARE_NON_COPYABLE (GUI_PluginHeader)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/views/GUI_Button.h"
#include "app/views/GUI_DownloadButton.h"
#include "app/views/GUI_HeaderText.h"
#include "app/views/GUI_IconLoader.h"
#include "products/ProductManager.h"
#include "support/JoiningThreadPool.h"

#include <set>

class Controller;
class Metadata;

/** The first item of a family page: the family's plug-in in a framed panel
    with its screenshot, logo, an "UPDATE" or "NEW" badge and its
    description, the version, a button that installs or updates it and a
    menu of its other actions.

    The pictures come from the metadata service's cache; each is read, and
    an SVG document drawn, on a worker when the product is shown and again
    when a newer file is fetched, never in paint(); what the worker gives
    (a picture or nothing, a refusal logged once) is kept until then.
    Server texts are drawn as plain text.
*/
class GUI_PluginHeader : public juce::Component,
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

    /** The picture of the address from the cache, read through its folders:
        none while it is not there, or when it is not a picture or may not be
        used (logged). Any thread. */
    static juce::Image readPicture (const Quelm::ProductDataCache& cache, const juce::String& url);

    /** The same as a drawable; on the message thread, as any component. */
    static std::unique_ptr<juce::Drawable> loadPicture (const Quelm::ProductDataCache& cache, const juce::String& url);

private:
    enum class Picture
    {
        logo,
        screenshot
    };

    int shownId() const { return productIds.isEmpty() ? 0 : productIds.getFirst(); }
    void download();

    /** Reads the picture of the address on the worker and shows it when it
        is ready, unless another was asked for meanwhile. */
    void loadPictureAsync (Picture which, const juce::String& url);
    void showPicture (Picture which, juce::uint64 load, const juce::Image& image);

    Controller& controller;
    ProductManager& productManager;
    Metadata& metadata;
    juce::Array<int> productIds;
    std::set<int> requestedIds;
    std::unique_ptr<juce::Drawable> logo, screenshot;
    juce::String logoUrl, screenshotUrl;           // of the pictures above, shown or being read
    juce::uint64 logoLoad = 0, screenshotLoad = 0; // the latest read of each asked for
    juce::String description;
    Quelm::JoiningThreadPool pictureLoader { 1, juce::Thread::Priority::low }; // last: its jobs end first

    JUCE_DECLARE_NON_COPYABLE (GUI_PluginHeader)
};

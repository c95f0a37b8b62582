#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "net/DownloadManager.h"
#include "widgets/modal/ModalDialog.h"
#include "widgets/text/MarkdownViewerComponent.h"

#include <memory>

class MainComponent;
class ProductManager;

/** The views' way to act on a product: it asks the user first where an
    action could destroy work or needs a choice, then hands the action to
    the product manager. It also shows a product's version history and
    passes content-folder changes on.

    Message thread only. Every answer to a question looks the product up
    again, so a product that left the catalogue while the question was open
    is simply not acted on.
*/
class Controller
{
public:
    Controller (MainComponent& mainComponent, ProductManager& productManager);
    ~Controller();

    void download (int productId);
    void deleteProduct (int productId);
    void deepVerify (int productId);
    void cancelDownload (int productId);

    /** Fetches the product's version history in the background and shows it,
        or an "Error" dialog when the account server cannot be reached. */
    void versionHistory (int productId);

    /** The same for a family's version (ofApplication: the application's
        own, shown over the main component in the window's text colour). */
    void versionHistory (const juce::String& family, const juce::String& version, bool ofApplication);

    /** The "Error" dialog with the text, for a component of the window. */
    static void showError (juce::Component* from, const juce::String& text);

    void moveContentFolder (const juce::String& family, const juce::String& path);
    /** Fails, saying why, when the folder could not be recorded. */
    juce::Result setLibraryFolder (const juce::String& family, const juce::String& path);

    /** The text before the first ":" (all of it when there is none). */
    static juce::String familyOf (const juce::String& family);

    /** The path with exactly one trailing "/". */
    static juce::String folderPathOf (const juce::String& path);

    /** The style of the markdown texts the application shows in its dialogs. */
    static Quelm::MarkdownViewerComponent::Style getMarkdownStyle (juce::LookAndFeel& lookAndFeel);

    /** The dialog of the last version history shown, if any. */
    Quelm::ModalDialog* getHistoryDialog() const noexcept { return historyDialog.get(); }

private:
    void showVersionHistory (const juce::String& markdown, bool ofApplication);
    void showHistoryError();

    MainComponent& mainComponent;
    ProductManager& productManager;

    // Version histories arrive here; the requests end with the controller.
    Quelm::DownloadManager historyRequests { 15000, 2000 };
    std::unique_ptr<Quelm::ModalDialog> historyDialog;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Controller)
    JUCE_DECLARE_NON_COPYABLE (Controller)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/Controller.h"
#include "app/views/GUI_Avatar.h"
#include "app/views/GUI_Background.h"
#include "app/views/GUI_ContentArea.h"
#include "app/views/GUI_LoadingScreen.h"
#include "app/views/GUI_SettingsFrame.h"
#include "app/views/GUI_Sidebar.h"
#include "app/views/ProgressFormatter.h"
#include "net/AutoUpdater.h"
#include "net/CrashReporter.h"
#include "net/CurlManager.h"
#include "net/Metadata.h"
#include "net/ServerLogin.h"
#include "platform/gin/LambdaTimer.h"
#include "products/MetadataCatalogue.h"
#include "products/ProductManager.h"
#include "support/JsonFile.h"
#include "support/Logging.h"
#include "widgets/controls/Cover.h"
#include "widgets/controls/FocusHighlighter.h"
#include "widgets/controls/LogWindow.h"
#include "widgets/modal/ModalDialog.h"
#include "widgets/modal/ModalLogin.h"
#include "widgets/text/MarkdownViewerComponent.h"

#include <functional>
#include <optional>
#include <set>
#include <unordered_map>

/** The content of the main window and the conductor of the application.

    It owns the clients, the product manager, the dialogs and the views; its
    constructor starts the start-up flow (write access, self-update, licence,
    sign-in, product list), which callbacks carry on on the message thread.
    Every action message of the application and of the product manager
    arrives here, and every dialog goes through showDialog().

    In an unattended install ("--install_all") nothing ever waits for a
    person: a dialog that would is logged as an error and ends the process
    with a non-zero exit code, and the process ends by itself once the
    account's products are installed. It then also runs without a window.
*/
class MainComponent : public juce::Component,
                      public juce::ActionBroadcaster,
                      public juce::ActionListener,
                      public juce::AsyncUpdater,
                      public ProductManager::Listener
{
public:
    /** What the command line asks for. */
    struct CommandLine
    {
        juce::String username;
        juce::String password;
        bool unattended = false;

        /** For an unattended install, why the command line cannot be used
            (an account without its password, a flag without its value). */
        juce::String usageError;
    };

    /** Text keys and their values, each key standing in a text as "{key}". */
    using Replacements = std::unordered_map<juce::String, juce::String>;

    /** Builds everything and starts the start-up flow. */
    explicit MainComponent (Quelm::JsonFile& settings,
        const juce::StringArray& commandLine = juce::JUCEApplicationBase::getCommandLineParameterArray());

    /** The same with the application-data folder the start opened, which the
        sign-in and the saved states are kept in. */
    MainComponent (Quelm::JsonFile& settings, const platform::FolderHandle& dataFolder,
        const juce::StringArray& commandLine = juce::JUCEApplicationBase::getCommandLineParameterArray());

    ~MainComponent() override;

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;

    void productsChanged() override;
    void stateUpdated (int productId) override;
    void queueSizeChanged (int size) override;
    void checksFinished() override;
    void autoDownloadsSettled() override;
    void errorOccurred (const juce::String& message) override;
    void taskStateChanged (ProductManager::Task task, ProductManager::State state, float progress) override;

    void actionListenerCallback (const juce::String& message) override;
    void handleAsyncUpdate() override;

    //==============================================================================
    // Pages and paths

    /** -2 the settings, -1 the download queue, 0 and above a family page. */
    void showPage (int index);
    void checkPaths();
    bool isSettingsVisible() const;

    /** Downloads queued or an installer running. */
    bool isBusy() const;

    /** Asks before quitting while busy; refuses while an installer runs. */
    void askUserToQuit();

    static MainComponent* findParent (juce::Component* component);

    //==============================================================================
    // Dialogs

    /** Shows one message through the shared dialog, after the caller has
        returned. buttons: labels split at "|"; onResult gets the chosen
        index from 0. answerAtOnce: no dialog, onResult gets the last index. */
    void showDialog (const juce::String& title, const juce::String& text, const juce::String& buttons,
        std::function<void (int)> onResult = {}, bool answerAtOnce = false, const Replacements& replacements = {});

    static void showDialogFor (juce::Component* from, const juce::String& title, const juce::String& text,
        const juce::String& buttons, std::function<void (int)> onResult = {}, bool answerAtOnce = false,
        const Replacements& replacements = {});

    /** Answered at once with the last button when the settings bool at the
        key reads false; shown otherwise. */
    static void showConfirmation (juce::Component* from, const juce::String& title, const juce::String& text,
        const juce::String& buttons, std::function<void (int)> onResult, const char* settingsKey,
        const Replacements& replacements = {});

    static void showErrorFor (juce::Component* from, const juce::String& text);

    void showTranslatedDialog (const juce::String& key, const juce::String& buttons,
        std::function<void (int)> onResult = {}, bool answerAtOnce = false, const Replacements& replacements = {});

    void hideDialog();

    /** A dialog without buttons for work that a later message ends: shown
        at once, where showDialog() waits for the caller to return. */
    void showProgressDialog (const juce::String& title, const juce::String& text);

    /** Hides the dialog while it still shows the title. */
    void hideProgressDialog (const juce::String& title);

    /** The text with every "{key}" replaced by its value. */
    static juce::String applyReplacements (juce::String text, const Replacements& replacements);

    //==============================================================================
    // Start-up flow

    static CommandLine parseCommandLine (const juce::StringArray& parameters);
    void parseCommandLine();
    bool checkWriteAccess();
    void checkForUpdates();
    void installUpdates (const juce::String& version);
    void checkEula();
    void acceptEula();
    void showEulaDialog();
    void showEulaError();
    void loginUser();
    juce::String getLoginQuery() const;
    void startBatchInstall();
    bool isEulaAccepted() const;

    /** The licence agreement as embedded, and the hash that "/eula_version" stores. */
    static juce::String getEulaText();
    static int getEulaHash();

    //==============================================================================
    // Settings menu and tools

    /** The avatar's menu, built anew on each click (the tools only with Shift). */
    void showSettingsMenu();
    void showUserManual();
    void showVersionHistory();
    void showLicensingInformation();

    /** Deletes the plug-in hosts' audio-unit caches in the user's home folder. */
    static void resetAudioUnitCache();

    /** The user manual's page for this version. */
    static juce::String getUserManualAddress();

    /** The embedded notices of the open-source code this build contains. */
    static juce::String getOpenSourceNotices();

    //==============================================================================
    /** Ends the application with the exit code; JUCE's quit unless replaced. */
    void setQuitHandler (std::function<void (int exitCode)> handler) { quitHandler = std::move (handler); }

    bool isUnattended() const noexcept { return unattended; }

    /** Ends an unattended install with the error as its verdict and the
        exit code (also one that a signal interrupted); a failure already on
        its way out keeps its own, and a later one is logged at once. */
    void failUnattended (const juce::String& error, int exitCode = 1);

    /** The line an unattended run decided on. The application logs it once
        the run's every thread has ended, so that it is the last line. */
    struct Verdict
    {
        juce::String text;
        Quelm::LogLevel level = Quelm::LogLevel::info;
    };

    const std::optional<Verdict>& getVerdict() const noexcept { return verdict; }

    // What tests and the screenshot tour look at and click.
    Quelm::ModalDialog& getMessageDialog() noexcept { return messageDialog; }
    Quelm::ModalLogin& getLoginDialog() noexcept { return loginDialog; }
    juce::ToggleButton& getEulaToggle() noexcept { return eulaToggle; }
    ProductManager& getProductManager() noexcept { return productManager; }
    Metadata& getMetadata() noexcept { return metadata; }
    GUI_Sidebar& getSidebar() noexcept { return sidebar; }
    GUI_LoadingScreen& getLoadingScreen() noexcept { return loadingScreen; }
    const juce::OwnedArray<GUI_ContentArea>& getFamilyPages() const noexcept { return familyPages; }
    GUI_ContentArea* getQueuePage() const noexcept { return queuePage.get(); }
    Quelm::ServerLogin& getSignIn() noexcept { return signIn; }
    Quelm::FocusHighlighter& getFocusHighlighter() noexcept { return focusHighlighter; }
    GUI_Avatar& getAvatar() noexcept { return avatar; }
    Controller& getController() noexcept { return controller; }
    GUI_SettingsFrame& getSettingsFrame() noexcept { return settingsFrame; }
    Quelm::LoggingWindow* getLogWindow() const noexcept { return logWindow; }

private:
    //==============================================================================
    void quit (int exitCode);

    /** Holds the first verdict of an unattended run and ends it. */
    void concludeUnattended (const juce::String& line, Quelm::LogLevel level, int exitCode);

    /** The margins and buttons that showDialog() gives every dialog. */
    void useDefaultDialogLayout();

    /** Shows what showDialog() posted: answers at once, logs it in an
        unattended run, or puts it on the shared dialog. */
    void presentDialog (const juce::String& title, const juce::String& text, const juce::StringArray& buttonList,
        std::function<void (int)> onResult, bool answerAtOnce, const Replacements& replacements);

    /** The part of the unattended install that waits for settled states,
        queues the products and then for the queue to empty; the product
        manager's events carry it from one step to the next. */
    void queueBatch();
    bool areStatesSettled();
    bool isBatchWorking() const;

    /** Adds to the batch the products queued since its last look; with
        downloadsOnly, only those still waiting for or in their download. */
    void takeNewlyQueuedProducts (bool downloadsOnly);
    void checkBatch();
    void finishBatch();

    /** A family's plug-in package while expansions of the family are
        installed or queued: without it no host sees them. */
    bool isPluginPackageNeeded (int productId) const;

    /** Such a package that is not installed (or has an update waiting). */
    bool isPluginPackageLeftOut (int productId) const;

    /** The products, of those with a list of their own, whose check this run
        is at the given point of. */
    juce::StringArray namesWithRunCheck (ProductManager::RunCheck check) const;

    /** Ends an unattended install whose product list does not come. */
    void watchProductList();

    void handleSignInResult (const Quelm::DownloadManager::DownloadResult& result);

    /** The sign-in dialog's "Sign in", after its own checks passed. */
    void submitLogin();

    /** Opens the folder's permissions with administrator rights ("Fix"). */
    void startPermissionRepair (const juce::String& folder);
    juce::String getSignInError (const juce::String& connectionText) const;

    /** Whether the product manager holds a received product list (possibly
        an empty one) rather than the empty catalogue of start or reset. */
    bool hasProductList() const;

    /** The rectangle of the pages: right of the sidebar, below a strip at the top. */
    juce::Rectangle<int> getContentBounds() const;

    //==============================================================================
    // Held while the component exists, so every request finds the network library ready.
    juce::SharedResourcePointer<Quelm::CurlManager> curlContext;
    Quelm::FocusHighlighter focusHighlighter;

    AutoUpdater updater;
    Quelm::JsonFile& settings;
    Quelm::CrashReporter crashReporter;
    GUI_Background background;
    Quelm::ModalLogin loginDialog { 1013 };
    Quelm::ServerLogin signIn;
    Quelm::ModalDialog messageDialog;

    double progressValue = 0.0;
    juce::ProgressBar progressBar { progressValue };

    bool eulaPending = false;
    juce::String commandLineUsername;
    juce::String commandLinePassword;
    bool unattended = false;
    bool batchStarted = false;
    gin::LambdaTimer batchTimer;

    // The exit code asked for first; a failure's code stands against a later success.
    int requestedExitCode = -1;
    std::optional<Verdict> verdict;

    Quelm::MarkdownViewerComponent markdownViewer { {} };
    juce::ToggleButton eulaToggle;

    ProductManager productManager;
    MetadataCatalogue metadataCatalogue { productManager };
    Metadata metadata { metadataCatalogue, signIn };
    ProgressFormatter progressFormatter { productManager };

    Controller controller { *this, productManager };
    GUI_Avatar avatar;
    GUI_Sidebar sidebar;
    juce::OwnedArray<GUI_ContentArea> familyPages;
    std::unique_ptr<GUI_ContentArea> queuePage;
    GUI_SettingsFrame settingsFrame;
    GUI_LoadingScreen loadingScreen;
    Quelm::Cover cover;

    //==============================================================================
    juce::StringArray commandLine;
    std::function<void (int)> quitHandler;
    Quelm::LoggingWindow* logWindow = nullptr;

    // Unattended install: the products queued by the batch, whether the first
    // run is verifying, and the guard against a product list or states that never come.
    enum class BatchPhase
    {
        none,
        settling, // waiting for every product's state
        running,  // queued, waiting for the queue, installers and checks to end
        ended
    };

    std::set<int> batchProducts;
    juce::int64 batchQueueAdditionsSeen = 0; // the queue's additions the batch has looked at
    BatchPhase batchPhase = BatchPhase::none;
    bool batchCheckPending = false;
    bool firstRunRunning = false;
    bool waitingForDataSaid = false; // once per run: the products whose data it waits for
    gin::LambdaTimer unattendedWatchdog;
    int lastUnsettledCount = -1;

    JUCE_DECLARE_WEAK_REFERENCEABLE (MainComponent)
    JUCE_DECLARE_NON_COPYABLE (MainComponent)
};

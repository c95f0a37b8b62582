/*
 * Shows one product's header and keeps it current. update() reads the first id's record and sets
 * the button, version text and description; state callbacks for a listed id run it again, while
 * progress callbacks touch just the button. Pictures take a separate path: loadPictureAsync()
 * queues a read on the single worker thread, which posts the finished image back to the message
 * thread, where showPicture() accepts it if its number is still the latest. paint() therefore
 * draws from members already filled and opens no file. User actions end in the controller, which
 * gets the id on show at that moment.
 */
#include "app/views/GUI_PluginHeader.h"

#include "app/Controller.h"
#include "app/views/AppIcons.h"
#include "app/views/GUI_LookAndFeel.h"
#include "app/views/Palette.h"
#include "app/views/ProductStateStyle.h"
#include "net/Metadata.h"
#include "support/Logging.h"

namespace
{
const juce::Colour installedGreen { 0xff01e789 };
// The logo pixels of this colour are the ones exchanged for the header's text colour after a logo
// is read.
const juce::Colour logoTextColour { 0xffe0e0e8 };
// In pixels, for each side of a faded screenshot.
constexpr float fadeWidth = 24.0f;

/** A single-channel mask n x h: transparent at both ends, rising to opaque over the fade width. */
juce::Image makeFadeMask (int n, int h)
{
    juce::Image mask (juce::Image::SingleChannel, juce::jmax (1, n), h, true);
    juce::Graphics g (mask);
    const auto w = (float) n;
    // Gradient stops are fractions of the width: 276 pixels give 24 / 276 = 0.087, so the mask is
    // opaque from x = 24 to x = 252. Below 48 pixels the limit of 0.5 makes both stops meet in the
    // middle instead of crossing.
    const auto edge = juce::jmin (fadeWidth / w, 0.5f);

    juce::ColourGradient gradient (juce::Colours::transparentWhite, 0.0f, 0.0f, juce::Colours::transparentWhite, w, 0.0f, false);
    gradient.addColour (edge, juce::Colours::white);
    gradient.addColour (1.0 - edge, juce::Colours::white);
    g.setGradientFill (gradient);
    g.fillAll();
    return mask;
}

/** The logo's text, drawn in one colour, in another: each pixel of that
    colour (up to the rounding of its alpha at the edges) keeps its alpha. */
juce::Image replaceLogoColour (const juce::Image& logo, juce::Colour from, juce::Colour to)
{
    // A juce::Image shares its pixels between copies, so the recolouring needs a copy of its own
    // or the caller's image would change too.
    auto image = logo.createCopy();
    {
        // The inner block ends the pixel access before the image is returned.
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
        for (int y = 0; y < pixels.height; ++y)
        {
            for (int x = 0; x < pixels.width; ++x)
            {
                const auto pixel = pixels.getPixelColour (x, y);
                // Pixels with low alpha lose colour precision when stored premultiplied, so the
                // tolerance grows as alpha falls: 2 at alpha 255, 8 at 64, 32 at 16. Fully
                // transparent pixels are left as they are.
                const auto slack = pixel.getAlpha() == 0 ? 0 : juce::jmax (2, 512 / pixel.getAlpha());
                if (pixel.getAlpha() != 0 && std::abs (pixel.getRed() - from.getRed()) <= slack
                    && std::abs (pixel.getGreen() - from.getGreen()) <= slack && std::abs (pixel.getBlue() - from.getBlue()) <= slack)
                    pixels.setPixelColour (x, y, to.withAlpha (pixel.getAlpha()));
            }
        }
    }
    return image;
}
} // namespace

GUI_PluginHeader::GUI_PluginHeader (Controller& controllerToUse, ProductManager& productManagerToUse, Metadata& metadataToUse)
    : controller (controllerToUse),
      productManager (productManagerToUse),
      metadata (metadataToUse)
{
    // The children get their sizes before setSize() below, because resized() only moves them by
    // their top right corners and needs their widths.
    title.setSize (471, 74);
    menuButton.setSize (38, 38);
    downloadButton.setSize (153, 38);
    versionLabel.setSize (153, 15);
    versionLabel.setColour (juce::Label::textColourId, juce::Colour (0xff677483));
    versionLabel.setJustificationType (juce::Justification::bottomRight);

    setTitle ("plugin");
    setDescription ("plugin");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    // The height is fixed: 74 for the title and 158 for the panel that paint() draws under it. The
    // width is a placeholder, at which the buttons lie left of the panel; paint() copes with that.
    setSize (10, 232);

    addAndMakeVisible (versionLabel);
    addAndMakeVisible (title);
    addAndMakeVisible (downloadButton);
    downloadButton.onClick = [this]
    {
        download();
    };

    menuButton.icon = AppIcons::menu();
    menuButton.backgroundColour = juce::Colour (0xff344253).withAlpha (0.5f);
    menuButton.foregroundColour = color::headerText;
    addAndMakeVisible (menuButton);
    menuButton.onClick = [this]
    {
        showActionMenu();
    };

    // Registered last, so that a callback finds the children set up.
    productManager.addListener (this);
}

GUI_PluginHeader::~GUI_PluginHeader()
{
    productManager.removeListener (this);
}

//==============================================================================
juce::String GUI_PluginHeader::versionText (ProductState state, const juce::String& installed, const juce::String& available)
{
    // The installed version matters in the update state alone, so callers may pass an empty one
    // for the others.
    if (state != ProductState::updateAvailable)
        return available;

    // Installed 1.2 and available 1.3 give "1.2 → 1.3". The arrow is written as UTF-8 bytes and
    // has to go through fromUTF8(), since a plain literal is taken as ASCII.
    return installed != available ? installed + juce::String::fromUTF8 (" \xe2\x86\x92 ") + available : installed;
}

juce::String GUI_PluginHeader::badgeFor (const product::Instance& product, juce::Time now)
{
    // An update outranks a recent purchase, so a product that is both shows "UPDATE".
    if (product.state.load() == ProductState::updateAvailable)
        return "UPDATE";

    return product.data.PAYMENT_DATE.isNotEmpty() && product.data.isNew (now) ? "NEW" : juce::String();
}

// Runs on every state change as well as for a new product, so the costly parts below are guarded:
// pictures by their address, requests by requestedIds.
void GUI_PluginHeader::update (juce::Array<int> ids)
{
    productIds = std::move (ids);
    const auto& product = productManager.getProduct (shownId());
    const auto state = product.state.load();

    const auto canDownload = state == ProductState::notInstalled || state == ProductState::updateAvailable;
    // The button stays enabled for an installed product, where it serves as a status display;
    // download() ignores a click in that state.
    downloadButton.setEnabled (canDownload || state == ProductState::installed);
    downloadButton.icon = state == ProductState::installed ? AppIcons::installed() : AppIcons::download();
    // The optional is spelled out because both branches of the conditional need one type; nullopt
    // passes no colour of the header's own.
    downloadButton.iconColour = state == ProductState::installed ? std::optional<juce::Colour> (installedGreen) : std::nullopt;
    downloadButton.setButtonText (state == ProductState::installed         ? "Latest Version"
                                  : state == ProductState::updateAvailable ? "Update"
                                                                           : "Install");

    // Looked up only in the state in which versionText() uses it.
    const auto installed = state == ProductState::updateAvailable
                               ? getInstalledPluginVersion (ProductManager::PluginInfo (product.data))
                               : juce::String();
    versionLabel.setText (versionText (state, installed, product.data.VERSION), juce::dontSendNotification);

    description = product.data.ARDENO_DESCRIPTION;

    // Read once for each address shown, and again after a newer file was fetched.
    if (product.data.ARDENO_LOGO != logoUrl)
        loadPictureAsync (Picture::logo, product.data.ARDENO_LOGO);

    if (product.data.ARDENO_SCREENSHOT != screenshotUrl)
        loadPictureAsync (Picture::screenshot, product.data.ARDENO_SCREENSHOT);

    // insert().second is true the first time an id is added, so each product is requested once in
    // the life of this header however often update() runs. Id 0 is never requested.
    if (const auto id = product.data.PRODUCT_ID; id != 0 && requestedIds.insert (id).second)
    {
        // Builds the callback for a fetched file. It may run after the header is gone, hence the
        // SafePointer, or after another product was chosen, hence the comparison of addresses. The
        // address is copied because the product record may change meanwhile.
        const auto fetched = [this] (Picture which, const juce::String& url)
        {
            return [safe = juce::Component::SafePointer<GUI_PluginHeader> (this), which, url]
            {
                if (auto* header = safe.getComponent())
                    if ((which == Picture::logo ? header->logoUrl : header->screenshotUrl) == url)
                        header->loadPictureAsync (which, url);
            };
        };

        // The reads above have already stored the addresses, so a callback for the product on show
        // finds its own address there and reads the newer file.
        if (product.data.ARDENO_LOGO.isNotEmpty())
            metadata.getIconFile (product.data.ARDENO_LOGO, fetched (Picture::logo, product.data.ARDENO_LOGO));

        if (product.data.ARDENO_SCREENSHOT.isNotEmpty())
            metadata.getIconFile (product.data.ARDENO_SCREENSHOT, fetched (Picture::screenshot, product.data.ARDENO_SCREENSHOT));

        metadata.requestProductInfo (id);
    }

    repaint();
}

void GUI_PluginHeader::stateUpdated (int id)
{
    // Any id of the list leads to a refresh, although the display is that of the first one.
    if (productIds.contains (id))
        update (juce::Array<int> (productIds));
}

void GUI_PluginHeader::progressUpdated (int id)
{
    if (! productIds.contains (id))
        return;

    // Only the bar changes here. Running update() for each progress step would rebuild texts and
    // icons for nothing.
    downloadButton.progress = productManager.getProduct (id).progress.filesComplete.load();
    downloadButton.repaint();
}

void GUI_PluginHeader::loadPictureAsync (Picture which, const juce::String& url)
{
    // The three references pick the logo's or the screenshot's set of members, so both kinds share
    // the code below without disturbing each other.
    auto& shown = which == Picture::logo ? logo : screenshot;
    auto& load = which == Picture::logo ? logoLoad : screenshotLoad;
    auto& current = which == Picture::logo ? logoUrl : screenshotUrl;
    // Numbers this request, even one with an empty address, so that a read still under way cannot
    // bring back a picture that was dropped. If A is request 1 and B request 2, A's late result
    // carries 1 and showPicture() discards it.
    const auto thisLoad = ++load;

    // Another product's picture goes at once; a newer file of the same
    // replaces it when it is ready.
    if (url != current || url.isEmpty())
        shown.reset();
    current = url;

    if (url.isEmpty())
        return;

    // A picture is read, decoded or drawn here only, on the worker: the
    // message thread never waits for one, and paint() shows what arrived.
    pictureLoader.addJob ([safe = juce::Component::SafePointer<GUI_PluginHeader> (this), which, url, thisLoad,
                              cache = productManager.getDataCache()]
        {
            // The job works on its captured copies and the cache, and must not touch the header's
            // members, which belong to the message thread.
            auto image = readPicture (*cache, url);
            if (image.isValid() && which == Picture::logo)
                image = replaceLogoColour (image, logoTextColour, color::headerText);

            // An invalid image is sent as well: it tells showPicture() that the read is over and
            // that nothing is to be shown.
            juce::MessageManager::callAsync ([safe, which, thisLoad, image]
                {
                    if (auto* header = safe.getComponent())
                        header->showPicture (which, thisLoad, image);
                });
        });
}

void GUI_PluginHeader::showPicture (Picture which, juce::uint64 load, const juce::Image& image)
{
    // A newer request has been made since; its own result will decide what is shown.
    if (load != (which == Picture::logo ? logoLoad : screenshotLoad))
        return;

    auto& shown = which == Picture::logo ? logo : screenshot;
    // Cleared first, so a failed read leaves the slot empty and paint() gives the space to the
    // text.
    shown.reset();

    if (image.isValid())
    {
        auto drawable = std::make_unique<juce::DrawableImage>();
        drawable->setImage (image);
        shown = std::move (drawable);
    }

    repaint();
}

//==============================================================================
juce::Image GUI_PluginHeader::readPicture (const Quelm::ProductDataCache& cache, const juce::String& url)
{
    // The cache's own name rule, which also refuses names that would leave its folder.
    const auto name = Metadata::getPictureName (url).name;

    // Without a usable name there is nothing to look up, and no warning is logged.
    if (name.isEmpty())
        return {};

    // Bounded before it is read, decoded or drawn; a refused picture is
    // left out, as one not fetched yet. An SVG document is drawn at its own
    // proportions, at twice the largest size the header shows either picture.
    juce::String refusal;
    const auto image = GUI_IconLoader::readCachedPicture (cache, name, 1104, 276, true, refusal);

    // An invalid image with no refusal text is passed on silently; just a stated refusal reaches
    // the log.
    if (refusal.isNotEmpty())
        Quelm::Logging::logMessage ("Refused picture " + cache.pathOf (Quelm::ProductDataCache::Part::images, name).quoted()
                                        + ": " + refusal,
            Quelm::LogLevel::warning);

    return image;
}

std::unique_ptr<juce::Drawable> GUI_PluginHeader::loadPicture (const Quelm::ProductDataCache& cache, const juce::String& url)
{
    // Reads on the calling thread and hands back null for no picture; the recolouring of logos
    // belongs to loadPictureAsync() and is not done here.
    const auto image = readPicture (cache, url);
    if (! image.isValid())
        return {};

    auto drawable = std::make_unique<juce::DrawableImage>();
    drawable->setImage (image);
    return drawable;
}

void GUI_PluginHeader::resized()
{
    const auto w = getWidth();

    versionLabel.setTopRightPosition (w - 30, 117);
    downloadButton.setTopRightPosition (w - 30, 134);
    // Placed after the download button because it takes its position from it. At a width of 800
    // the download button spans 617 to 770 and the menu button 569 to 607.
    menuButton.setTopRightPosition (downloadButton.getX() - 10, downloadButton.getY());
}

void GUI_PluginHeader::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    // The menu button's left edge limits the contents, so resized() has to run before this gives a
    // useful layout.
    const auto m = menuButton.getX();
    const auto& product = productManager.getProduct (shownId());

    g.setColour (color::pluginFrame);
    g.fillRoundedRectangle ({ 0.0f, 74.0f, w, 158.0f }, 4.0f);

    const auto left = 10.0f + (float) juce::jmin (m, 0);
    // Leaves 10 pixels on either side: with the menu button at 569 the contents run from 10 to
    // 559. When the header is too narrow for the buttons the room becomes 0, not negative.
    const auto room = (float) juce::jmax (juce::jmax (m, 0) - 20, 0);
    juce::Rectangle<float> text (left, 84.0f, room, 138.0f);

    // Empty bounds are ruled out here because the aspect below divides by their height.
    if (screenshot != nullptr && ! screenshot->getDrawableBounds().isEmpty())
    {
        const auto bounds = screenshot->getDrawableBounds();
        const auto aspect = bounds.getWidth() / bounds.getHeight();
        // A picture up to twice as wide as high keeps its shape, so 1600 x 900 is drawn about 245
        // wide. A wider one gets 276 x 138 and is cropped. Either is cut down to the room there
        // is.
        const auto imageWidth = juce::jmin (room, aspect > 2.0f ? 276.0f : aspect * 138.0f);
        const juce::Rectangle<float> imageArea (left, 84.0f, imageWidth, 138.0f);

        {
            // Confines the rounded corners and the fade to the screenshot; otherwise the logo and
            // description would be clipped as well.
            juce::Graphics::ScopedSaveState state (g);
            juce::Path corner;
            corner.addRoundedRectangle (imageArea, 4.0f);
            g.reduceClipRegion (corner);

            if (aspect > 2.0f)
            {
                const auto n = juce::roundToInt (imageWidth);
                // The mask starts at its own 0, 0 and has to be moved to where the picture is
                // drawn.
                g.reduceClipRegion (makeFadeMask (n, 138), juce::AffineTransform::translation (left, 84.0f));
                screenshot->drawWithin (g, imageArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::fillDestination, 1.0f);
            }
            else
            {
                screenshot->drawWithin (g, imageArea, juce::RectanglePlacement::centred, 1.0f);
            }
        }

        // The picture is never wider than the room, so the gap shrinks from 20 towards 0 and the
        // text width cannot go below 0. A room of 280 with a picture of 276 leaves a gap of 4 and
        // no text.
        const auto gap = juce::jmin (room - imageWidth, 20.0f);
        text = { left + imageWidth + gap, 84.0f, room - imageWidth - gap, 138.0f };
    }

    if (logo != nullptr && ! logo->getDrawableBounds().isEmpty())
    {
        const auto badge = badgeFor (product, juce::Time::getCurrentTime());
        const auto badgeFont = GUI_LookAndFeel::fontFor (*this, 400, 12.0f);
        const auto badgeWidth = badge.isEmpty() ? 0.0f : badgeFont.getStringWidthFloat (badge);
        const auto row = juce::Rectangle<float> (text.getX(), text.getY() + 30.0f, text.getWidth(), 30.0f);
        // Reserves the badge's space before the logo is scaled: 12 for the gap and 20 for the
        // padding in the box, so a text 40 wide takes 72 from the row.
        const auto logoRow = badge.isEmpty() ? row : row.withTrimmedRight (juce::jmin (text.getWidth(), badgeWidth + 32.0f));

        {
            juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (row.getSmallestIntegerContainer());

            const auto placement = juce::RectanglePlacement (juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid);
            const auto transform = placement.getTransformToFit (logo->getDrawableBounds(), logoRow);
            logo->draw (g, 1.0f, transform);

            if (badge.isNotEmpty())
            {
                // The badge follows the logo as drawn, not the end of its row, so a short logo has
                // the badge close beside it.
                const auto drawn = logo->getDrawableBounds().transformedBy (transform);
                const juce::Rectangle<float> box (drawn.getRight() + 12.0f, row.getY() + 3.5f, badgeWidth + 20.0f, 23.0f);

                g.setColour (color::updateBadge.withMultipliedAlpha (0.3f));
                g.fillRoundedRectangle (box, 4.6f);
                g.setColour (color::updateBadge);
                g.setFont (badgeFont);
                g.drawText (badge, box, juce::Justification::centred, false);
            }
        }

        // Skips the 30 above the logo, its row of 30 and 10 below, leaving 68 for the description.
        // Without a logo the description starts at the top.
        text = text.withTrimmedTop (70.0f);
    }

    if (description.isNotEmpty())
    {
        g.setColour (color::headerText);
        g.setFont (GUI_LookAndFeel::fontFor (*this, 500, 17.0f));
        // At most ten lines; the scale of 1.0 keeps the letters from being squeezed to fit.
        g.drawFittedText (description, text.toNearestInt(), juce::Justification::topLeft, 10, 1.0f);
    }
}

//==============================================================================
void GUI_PluginHeader::download()
{
    const auto id = shownId();
    const auto state = productManager.getProduct (id).state.load();

    // Checked again at the click, since the button is also enabled for an installed product.
    if (state == ProductState::notInstalled || state == ProductState::updateAvailable)
        controller.download (id);
}

void GUI_PluginHeader::showActionMenu()
{
    const auto& product = productManager.getProduct (shownId());
    const auto state = product.state.load();
    const auto canDownload = state == ProductState::notInstalled || state == ProductState::updateAvailable;
    // An incompatible product can still be removed, though not downloaded.
    const auto canUninstall = state == ProductState::installed || state == ProductState::updateAvailable
                              || state == ProductState::incompatible;

    // Each action takes the product on show when it runs; the controller looks it up again.
    const auto act = [safe = juce::Component::SafePointer<GUI_PluginHeader> (this)] (auto action)
    {
        // The enabled flags below are fixed when the menu opens, but this runs when an item is
        // chosen, by which time the header may have been deleted.
        return [safe, action]
        {
            if (auto* header = safe.getComponent())
                action (header->controller, header->shownId());
        };
    };

    juce::PopupMenu menu;
    // A popup menu does not inherit the look-and-feel of the component that opens it, so it is
    // handed over.
    menu.setLookAndFeel (&getLookAndFeel());
    menu.addItem ("Install", canDownload, false, act ([] (Controller& c, int id)
                                                     {
                                                         c.download (id);
                                                     }));
    menu.addItem ("Uninstall", canUninstall, false, act ([] (Controller& c, int id)
                                                        {
                                                            c.deleteProduct (id);
                                                        }));
    menu.addItem ("Verify", product.isIdle(), false, act ([] (Controller& c, int id)
                                                         {
                                                             c.deepVerify (id);
                                                         }));
    menu.addItem ("Version History", true, false, act ([] (Controller& c, int id)
                                                      {
                                                          c.versionHistory (id);
                                                      }));
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&menuButton));
}

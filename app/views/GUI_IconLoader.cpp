#include "app/views/GUI_IconLoader.h"

#include "app/views/Palette.h"
#include "net/Metadata.h"
#include "platform/ImageFormats.h"
#include "platform/gin/ImageEffects.h"
#include "products/ProductManager.h"

//==============================================================================
/** Prepares one product's images on the pool thread and posts them to the
    message thread. The file is resolved on the message thread when the job
    is queued, so the job never reads the catalogue, which only the message
    thread may touch. */
class GUI_IconLoader::LoadJob : public juce::ThreadPoolJob
{
public:
    LoadJob (juce::WeakReference<GUI_IconLoader> loader, int id, juce::File file)
        : juce::ThreadPoolJob ("icon " + juce::String (id)), owner (std::move (loader)), productId (id), iconFile (std::move (file))
    {
    }

    JobStatus runJob() override
    {
        // The loader's destructor interrupts its jobs, so shouldExit() is
        // what tells this thread that the loader has gone; the weak
        // reference is only looked at on the message thread.
        auto images = prepareIcon (iconFile, [this]
            {
                return shouldExit();
            });

        if (shouldExit())
            return jobHasFinished;

        juce::MessageManager::callAsync ([weak = owner, id = productId, delivered = std::move (images)]() mutable
            {
                if (auto* loader = weak.get())
                    loader->deliver (id, std::move (delivered));
            });

        return jobHasFinished;
    }

private:
    juce::WeakReference<GUI_IconLoader> owner;
    const int productId;
    const juce::File iconFile;
};

//==============================================================================
GUI_IconLoader::GUI_IconLoader (ProductManager& manager, Metadata& metadataService)
    : productManager (manager),
      metadata (metadataService),
      iconFolder (Metadata::getPictureFile ({})),
      pool (1, 0, juce::Thread::Priority::low)
{
    icons.max_load_factor (1.0f);
}

GUI_IconLoader::~GUI_IconLoader()
{
    pool.removeAllJobs (true, 10);
    masterReference.clear();
}

void GUI_IconLoader::addListener (Listener* listener)
{
    listeners.add (listener);
}

void GUI_IconLoader::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

const GUI_IconLoader::Icon& GUI_IconLoader::getIcon (int productId) const
{
    static const Icon empty;
    const auto found = icons.find (productId);
    return found != icons.end() ? found->second : empty;
}

void GUI_IconLoader::loadIconAsync (int productId)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (productManager.hasProduct (productId))
    {
        // Called after a newer icon has been written to the cache.
        metadata.getIconFile (productManager.getProduct (productId).data.LOGO,
            [weak = juce::WeakReference<GUI_IconLoader> (this), productId]
            {
                if (auto* loader = weak.get())
                {
                    loader->icons[productId].requested = false;
                    loader->queueLoad (productId);
                }
            });

        metadata.requestProductInfo (productId);
    }

    icons[productId].requested = true;

    // Whatever the cache holds now; a download in flight brings a second load.
    queueLoad (productId);
}

void GUI_IconLoader::cancelPendingLoads()
{
    pool.removeAllJobs (true, 10);
}

void GUI_IconLoader::queueLoad (int productId)
{
    if (! productManager.hasProduct (productId))
        return;

    // The cache folder is looked up once: finding it asks the system for the user's name.
    const auto name = Metadata::getPictureName (productManager.getProduct (productId).data.LOGO).name;
    pool.addJob (new LoadJob (this, productId, name.isEmpty() ? juce::File() : iconFolder.getChildFile (name)), true);
}

void GUI_IconLoader::deliver (int productId, Icon images)
{
    if (! productManager.hasProduct (productId))
        return;

    auto& icon = icons[productId];
    icon.colour = std::move (images.colour);
    icon.contrast = std::move (images.contrast);
    icon.grey = std::move (images.grey);
    icon.brightGrey = std::move (images.brightGrey);
    icon.colourShadow = std::move (images.colourShadow);
    icon.greyShadow = std::move (images.greyShadow);
    icon.loaded = true;

    listeners.call ([productId] (Listener& listener)
        {
            listener.iconLoaded (productId);
        });
}

//==============================================================================
juce::File GUI_IconLoader::getIconFile (const juce::String& logo)
{
    const auto name = Metadata::getPictureName (logo).name;
    return name.isEmpty() ? juce::File() : Metadata::getPictureFile (name);
}

GUI_IconLoader::Icon GUI_IconLoader::prepareIcon (const juce::File& iconFile, const std::function<bool()>& shouldStop)
{
    const auto stopping = [&shouldStop]
    {
        return shouldStop != nullptr && shouldStop();
    };

    Icon icon;

    if (iconFile == juce::File() || ! iconFile.existsAsFile())
        return icon;

    const auto decoded = iconFile.getFileName().endsWithIgnoreCase (".svg")
                             ? gin::svgToImage (iconFile.loadFileAsString(), svgSize, svgSize)
                             : platform::ImageFormats::loadFrom (iconFile);

    if (! decoded.isValid() || stopping())
        return icon;

    // The pixel operations below write to the bitmap directly.
    const auto colour = juce::SoftwareImageType().convert (decoded);

    auto contrast = colour.createCopy();
    gin::applyContrast (contrast, 20.0f);

    auto grey = colour.createCopy();
    gin::applyGreyScale (grey);
    gin::applyBlend (grey, gin::BlendMode::Multiply, color::headerText);

    if (grey.hasAlphaChannel())
        grey.multiplyAllAlphas (0.66f);

    auto brightGrey = grey.createCopy();
    gin::applyBrightnessContrast (brightGrey, 10.0f, 20.0f);

    if (stopping())
        return icon;

    auto colourShadow = makeShadow (colour);

    if (stopping())
        return icon;

    icon.greyShadow = makeShadow (grey);
    icon.colourShadow = std::move (colourShadow);
    icon.colour = colour;
    icon.contrast = std::move (contrast);
    icon.grey = std::move (grey);
    icon.brightGrey = std::move (brightGrey);
    return icon;
}

juce::Image GUI_IconLoader::makeShadow (const juce::Image& image)
{
    if (! image.isValid())
        return {};

    constexpr int margin = 60;
    juce::Image shadow (juce::Image::ARGB, image.getWidth() + 2 * margin, image.getHeight() + 2 * margin, true,
        juce::SoftwareImageType());

    {
        juce::Graphics g (shadow);
        g.drawImageAt (image, margin, margin);
    }

    gin::applyStackBlur (shadow, (unsigned int) margin);
    return shadow;
}

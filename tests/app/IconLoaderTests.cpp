#include <gtest/gtest.h>

#include "app/views/GUI_IconLoader.h"
#include "app/views/Palette.h"
#include "platform/ImageFormats.h"
#include "platform/PictureLimits.h"
#include "platform/gin/ImageEffects.h"
#include "platform/gin/WEBPImageFormat.h"
#include "tests/app/IconLoaderRoad.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedRaceHook.h"
#include "tests/support/UnprivilegedUser.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The icon loader with the real product manager and metadata service against
// the local content server: icons in the cache or fetched, good and broken.

namespace
{
using app_tests::IconLoaderRoad;
using product_tests::bytesOf;
using testing_support::pumpUntil;

juce::String redSquareSvg()
{
    return R"(<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">)"
           R"(<rect x="0" y="0" width="256" height="256" fill="#c03020"/></svg>)";
}

/** 48 x 32: the left half opaque green, the right half transparent. */
juce::MemoryBlock halfGreenWebP()
{
    juce::Image image (juce::Image::ARGB, 48, 32, true);
    image.clear ({ 0, 0, 24, 32 }, juce::Colour (0xff20c060));
    juce::MemoryOutputStream out;
    gin::WEBPImageFormat (100.0f).writeImageToStream (image, out);
    return out.getMemoryBlock();
}

/** width x height of a diagonal gradient between two colours, with alpha
    fading to the right when asked; encoded in the format. */
juce::MemoryBlock inTurnPicture (juce::ImageFileFormat&& format, int width, int height, juce::Colour from, juce::Colour to, bool fading)
{
    juce::Image image (fading ? juce::Image::ARGB : juce::Image::RGB, width, height, true);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto colour = from.interpolatedWith (to, (float) (x + y) / (float) (width + height));
            image.setPixelAt (x, y, fading ? colour.withAlpha (1.0f - 0.8f * (float) x / (float) width) : colour);
        }

    juce::MemoryOutputStream out;
    EXPECT_TRUE (format.writeImageToStream (image, out));
    return out.getMemoryBlock();
}

class IconLoaderTest : public IconLoaderRoad
{
protected:
    /** The images' hue is the tint's, whatever the icon's colour was. */
    static void expectTinted (juce::Colour pixel)
    {
        EXPECT_NEAR (pixel.getHue(), color::headerText.getHue(), 0.03f) << pixel.toDisplayString (true);
    }

    /** Cached PNG icons of the ids, each its own colours; their products' logos. */
    static std::vector<std::pair<int, juce::String>> inTurnCachedIcons (const std::vector<int>& ids)
    {
        std::vector<std::pair<int, juce::String>> products;
        for (auto id : ids)
        {
            const auto name = "turn" + juce::String (id);
            const auto hue = (float) (id % 7) / 7.0f;
            cacheIcon (name + ".png", inTurnPicture (juce::PNGImageFormat(), 64, 64, juce::Colour (hue, 0.8f, 0.9f, 1.0f),
                                          juce::Colour (hue, 0.4f, 0.3f, 1.0f), true));
            products.emplace_back (id, iconUrl ("1_" + name + "_1714640400.png"));
        }
        return products;
    }
};

TEST_F (IconLoaderTest, GoodSvgAndWebPIconsGiveEveryForm)
{
    cacheIcon ("square.svg", bytesOf (redSquareSvg()));
    cacheIcon ("half.webp", halfGreenWebP());
    start ({ { 1101, iconUrl ("square_1714640400.svg") }, { 1102, iconUrl ("88_half_1714640400.webp") } });

    // Asking is not requesting.
    EXPECT_FALSE (loader->getIcon (1101).requested);
    EXPECT_FALSE (loader->getIcon (1101).loaded);
    EXPECT_FALSE (loader->getIcon (1101).colour.isValid());

    // Two requests in a row load twice; each delivery tells the listeners.
    loader->loadIconAsync (1101);
    loader->loadIconAsync (1101);
    loader->loadIconAsync (1102);
    EXPECT_TRUE (loader->getIcon (1101).requested);
    ASSERT_TRUE (waitForDeliveries (1101, 2));
    ASSERT_TRUE (waitForDeliveries (1102, 1));

    const auto& svg = loader->getIcon (1101);
    EXPECT_TRUE (svg.loaded);
    EXPECT_TRUE (svg.requested);

    // The SVG is rendered at 216 x 216.
    ASSERT_TRUE (svg.colour.isValid());
    EXPECT_EQ (svg.colour.getBounds(), juce::Rectangle<int> (216, 216));
    const auto red = svg.colour.getPixelAt (108, 108);
    EXPECT_EQ (red.getAlpha(), 0xff);
    EXPECT_NEAR (red.getRed(), 0xc0, 2);
    EXPECT_NEAR (red.getGreen(), 0x30, 2);

    // Contrast pushes each channel away from mid-grey.
    const auto contrast = svg.contrast.getPixelAt (108, 108);
    EXPECT_GT (contrast.getRed(), red.getRed());
    EXPECT_LT (contrast.getGreen(), red.getGreen());

    // Grey: tinted with the text colour, two thirds opaque; the bright one brighter.
    const auto grey = svg.grey.getPixelAt (108, 108);
    expectTinted (grey);
    EXPECT_NEAR (grey.getAlpha(), 0.66 * 255, 2);
    EXPECT_GT (svg.brightGrey.getPixelAt (108, 108).getBrightness(), grey.getBrightness() + 0.02f);

    // Shadows: 60 pixels larger on every side, kept at a quarter of that
    // size, the blur reaching past the icon's edge.
    for (auto [shadow, source] : { std::pair (&svg.colourShadow, &svg.colour), std::pair (&svg.greyShadow, &svg.grey) })
    {
        ASSERT_EQ (shadow->getBounds(), juce::Rectangle<int> (84, 84));
        EXPECT_GT (shadow->getPixelAt (42, 42).getAlpha(), 0.9 * source->getPixelAt (108, 108).getAlpha());
        EXPECT_GT (shadow->getPixelAt (10, 42).getAlpha(), 0);
        EXPECT_LT (shadow->getPixelAt (10, 42).getAlpha(), shadow->getPixelAt (42, 42).getAlpha());
        EXPECT_LT (shadow->getPixelAt (0, 0).getAlpha(), 0x10);
    }
    EXPECT_NEAR (svg.colourShadow.getPixelAt (42, 42).getHue(), red.getHue(), 0.03f);
    expectTinted (svg.greyShadow.getPixelAt (42, 42));

    // The WebP keeps its own size and its transparency.
    const auto& webp = loader->getIcon (1102);
    ASSERT_TRUE (webp.colour.isValid());
    EXPECT_EQ (webp.colour.getBounds(), juce::Rectangle<int> (48, 32));
    EXPECT_GT (webp.colour.getPixelAt (8, 16).getGreen(), 0xa0);
    EXPECT_EQ (webp.colour.getPixelAt (40, 16).getAlpha(), 0);
    EXPECT_EQ (webp.grey.getPixelAt (40, 16).getAlpha(), 0);
    expectTinted (webp.grey.getPixelAt (8, 16));
    EXPECT_EQ (webp.colourShadow.getBounds(), juce::Rectangle<int> (42, 38));
    EXPECT_EQ (webp.greyShadow.getBounds(), juce::Rectangle<int> (42, 38));
    EXPECT_TRUE (webp.contrast.isValid());
    EXPECT_TRUE (webp.brightGrey.isValid());
}

TEST_F (IconLoaderTest, MissingBrokenAndNonImageFilesGiveTheEmptyTile)
{
    const auto goodWebP = halfGreenWebP();
    const auto svg = redSquareSvg();

    std::string deepSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16">)";
    for (int i = 0; i < 20000; ++i)
        deepSvg += "<g>";
    deepSvg += R"(<rect width="16" height="16"/>)";

    juce::Random random (12345);
    juce::MemoryBlock noise (4096);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) random.nextInt (256);

    struct Case
    {
        int id;
        const char* name; // in the cache; empty: nothing cached
        juce::MemoryBlock bytes;
        juce::String logo;
    };

    const std::vector<Case> cases {
        { 1201, "", {}, iconUrl ("absent_1714640400.svg") },
        { 1202, "cut.svg", bytesOf (svg.substring (0, svg.length() / 2)), iconUrl ("cut_1714640400.svg") },
        { 1203, "noise.svg", noise, iconUrl ("noise_1714640400.svg") },
        { 1204, "page.svg", bytesOf ("<html><body><p>not here</p></body></html>"), iconUrl ("page_1714640400.svg") },
        { 1205, "deep.svg", { deepSvg.data(), deepSvg.size() }, iconUrl ("deep_1714640400.svg") },
        { 1206, "empty.svg", {}, iconUrl ("empty_1714640400.svg") },
        { 1207, "cut.webp", { goodWebP.getData(), 30 }, iconUrl ("7_cut_1714640400.webp") },
        { 1208, "riff.webp", bytesOf ("RIFF\x10\x01\x00\x00WEBPVP8 this is not a picture at all"), iconUrl ("7_riff_1714640400.webp") },
        { 1209, "noise.webp", noise, iconUrl ("7_noise_1714640400.webp") },
        { 1210, "text.png", bytesOf ("just some text"), iconUrl ("7_text_1714640400.png") },
        { 1211, "", {}, iconUrl ("plainname.png") }, // names no file: the cache folder itself
    };

    std::vector<std::pair<int, juce::String>> products;
    for (auto& c : cases)
    {
        if (juce::String (c.name).isNotEmpty())
            cacheIcon (c.name, c.bytes);
        products.emplace_back (c.id, c.logo);
    }

    start (products);

    for (auto& c : cases)
        loader->loadIconAsync (c.id);

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.logo);
        ASSERT_TRUE (waitForDeliveries (c.id, 1));
        const auto& icon = loader->getIcon (c.id);
        EXPECT_TRUE (icon.loaded);
        for (auto* image : { &icon.colour, &icon.contrast, &icon.grey, &icon.brightGrey, &icon.colourShadow, &icon.greyShadow })
            EXPECT_FALSE (image->isValid());
    }
}

TEST_F (IconLoaderTest, AFetchedIconIsLoadedAgainOnceWritten)
{
    serveIcon ("fresh_1714640400.svg", bytesOf (redSquareSvg()));
    start ({ { 1301, iconUrl ("fresh_1714640400.svg") } });

    loader->loadIconAsync (1301);
    EXPECT_TRUE (loader->getIcon (1301).requested);

    // The first load finds the cache empty; the fetched file brings a second.
    ASSERT_TRUE (pumpUntil ([this]
        {
            return loader->getIcon (1301).colour.isValid();
        }));
    EXPECT_TRUE (Metadata::getPictureFile ("fresh.svg").existsAsFile());
    EXPECT_FALSE (loader->getIcon (1301).requested);
    EXPECT_TRUE (loader->getIcon (1301).loaded);
    EXPECT_EQ (loader->getIcon (1301).colour.getWidth(), 216);
}

TEST_F (IconLoaderTest, AnIconFetchedWhileFarFromTheScreenIsPreparedWhenItComesBack)
{
    serveIcon ("late_1714640400.svg", bytesOf (redSquareSvg()));
    start ({ { 1302, iconUrl ("late_1714640400.svg") } });
    server->addFault ("/files/images/late", juce::JSON::parse (R"({ "status": 404, "times": 1, "hold": true })"));
    LogCapture log;

    // On screen: the cache is empty and the first fetch fails, so the
    // product has its empty tile. The fetch's answer is held at the server
    // until the tile has been judged, however late the loader's job runs.
    loader->keepOnly ({ 1302 });
    loader->loadIconAsync (1302);
    ASSERT_TRUE (waitForDeliveries (1302, 1));
    ASSERT_TRUE (pumpUntil ([this]
        {
            for (const auto& request : server->requests())
                if (request["path"].toString().startsWith ("/files/images/late"))
                    return true;

            return false;
        }));
    EXPECT_TRUE (loader->getIcon (1302).loaded);
    EXPECT_FALSE (loader->getIcon (1302).colour.isValid());

    // The fetch ends before the icon is asked for again.
    server->release();
    ASSERT_TRUE (pumpUntil ([&log]
        {
            return log.contains ("Failed to download: HTTP Error 404 ");
        }));

    // Its page hidden or scrolled away when the icon arrives.
    loader->keepOnly ({});
    loader->loadIconAsync (1302);
    ASSERT_TRUE (pumpUntil ([this]
        {
            return ! loader->getIcon (1302).requested;
        }));
    ASSERT_TRUE (Metadata::getPictureFile ("late.svg").existsAsFile());

    // Back on screen: the arrived icon, not the empty tile.
    loader->keepOnly ({ 1302 });
    ASSERT_TRUE (waitForDeliveries (1302, 2));
    EXPECT_TRUE (loader->getIcon (1302).colour.isValid());
}

TEST_F (IconLoaderTest, ProductsThatLeaveTheCatalogueAreSkipped)
{
    cacheIcon ("square.svg", bytesOf (redSquareSvg()));
    start ({ { 1101, iconUrl ("square_1714640400.svg") }, { 1102, iconUrl ("square_1714640400.svg") } });

    // Queued, then the catalogue comes back without the product before the images arrive.
    loader->loadIconAsync (1101);
    setProducts ({ { 1102, iconUrl ("square_1714640400.svg") } });
    loadProducts();
    ASSERT_FALSE (manager->hasProduct (1101));

    // One pool thread and one message queue: the second product's images come after the first's.
    loader->loadIconAsync (1102);
    ASSERT_TRUE (waitForDeliveries (1102, 1));
    EXPECT_EQ (iconRecorder.calls, juce::Array<int> ({ 1102 }));
    EXPECT_FALSE (loader->getIcon (1101).loaded);
}

TEST_F (IconLoaderTest, DeletingTheLoaderWhileItWorksIsSafe)
{
    // A large picture keeps the pool thread busy for a while for each product.
    juce::Image big (juce::Image::RGB, 1400, 1400, true);
    big.clear (big.getBounds(), juce::Colours::orange);
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream (big, png);
    cacheIcon ("big.png", png.getMemoryBlock());

    std::vector<std::pair<int, juce::String>> products;
    for (int id = 1401; id <= 1430; ++id)
        products.emplace_back (id, iconUrl ("1_big_1714640400.png"));
    start (products);

    for (auto& product : products)
        loader->loadIconAsync (product.first);

    ASSERT_TRUE (pumpUntil ([this]
        {
            return ! iconRecorder.calls.isEmpty();
        },
        30000));

    // Jobs queued and running, perhaps images posted: the loader goes.
    const auto deliveredBefore = iconRecorder.calls;
    loader.reset();

    // Messages already posted find the loader gone and call no one.
    drainMessages();
    EXPECT_EQ (iconRecorder.calls, deliveredBefore);
}

juce::MemoryBlock pngOf (int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    image.clear (image.getBounds(), juce::Colours::teal);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

/** A red square with the extra elements inside. */
juce::String squareSvgWith (const juce::String& inside)
{
    return R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="256" height="256" viewBox="0 0 256 256">)"
           R"(<rect x="0" y="0" width="256" height="256" fill="#c03020"/>)"
           + inside + "</svg>";
}

TEST_F (IconLoaderTest, PicturesBeyondTheLimitsAreRefusedLoggedAndShowThePlaceholder)
{
    testing_support::LogCapture log;

    // A picture that JUCE's SVG reader would open from the disk and draw.
    const auto small = pngOf (64, 64);
    const auto outside = staticRoot.get().getChildFile ("outside.png");
    ASSERT_TRUE (outside.replaceWithData (small.getData(), small.getSize()));

    const auto wide = pngOf (platform::PictureLimits::maxSide + 52, 8);

    struct Case
    {
        int id;
        const char* name; // in the cache
        juce::String logo;
        juce::MemoryBlock bytes;
        const char* why;
    };

    const std::vector<Case> cases {
        { 1501, "wide.png", iconUrl ("1_wide_1714640400.png"), wide, "2100 x 8 pixels, more than 2048 on a side" },
        { 1502, "heavy.svg", iconUrl ("heavy_1714640400.svg"),
            bytesOf (squareSvgWith ("<!--" + juce::String::repeatedString ("x", (int) platform::PictureLimits::maxFileBytes) + "-->")),
            "bytes are more than 4194304" },
        { 1503, "linked.svg", iconUrl ("linked_1714640400.svg"),
            bytesOf (squareSvgWith (R"(<image width="64" height="64" xlink:href=")" + outside.getFullPathName() + R"("/>)")),
            "it links a picture from outside the file" },
        { 1504, "elsewhere.svg", iconUrl ("elsewhere_1714640400.svg"), bytesOf (squareSvgWith (R"(<use xlink:href="data:image/svg+xml,%3Csvg/%3E"/>)")),
            "outside the document" },
        { 1505, "imports.svg", iconUrl ("imports_1714640400.svg"), bytesOf (squareSvgWith ("<style>@import 'a.css';</style>")),
            "it imports a style sheet" },
        { 1506, "embedded.svg", iconUrl ("embedded_1714640400.svg"),
            bytesOf (squareSvgWith (R"(<image width="64" height="64" xlink:href="data:image/png;base64,)"
                                    + juce::Base64::toBase64 (wide.getData(), wide.getSize()) + R"("/>)")),
            "an embedded picture of 2100 x 8 pixels" },
        { 1507, "escaped.svg", iconUrl ("escaped_1714640400.svg"), bytesOf ("<svg xmlns=\"http://www.w3.org/2000/svg\"><nonsense/></svg"),
            "not read as XML: " },
        // Damaged: the decoder says why.
        { 1509, "cut.png", iconUrl ("1_cut_1714640400.png"), juce::MemoryBlock (small.getData(), small.getSize() / 2), "libpng: " },
    };

    std::vector<std::pair<int, juce::String>> products;
    for (auto& c : cases)
    {
        cacheIcon (c.name, c.bytes);
        products.emplace_back (c.id, c.logo);
    }

    start (products);
    for (auto& c : cases)
        loader->loadIconAsync (c.id);

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (waitForDeliveries (c.id, 1));
        const auto& icon = loader->getIcon (c.id);
        EXPECT_TRUE (icon.loaded);
        EXPECT_FALSE (icon.colour.isValid());
        EXPECT_TRUE (log.contains ("Refused icon \"" + Metadata::getPictureFile (c.name).getFullPathName() + "\": "));
        EXPECT_TRUE (log.contains (c.why));
    }
}

// The page reports its cards again and again as it scrolls: each icon is
// drawn once, on the pool, and a refused one is logged once.
TEST_F (IconLoaderTest, IconsAreDrawnOnceOffTheMessageThreadAndARefusalIsLoggedOnce)
{
    testing_support::LogCapture log;
    std::mutex drawsLock;
    juce::StringArray drawn;
    int drawnOnTheMessageThread = 0;
    testing_support::ScopedRaceHook hook ([&] (const char* step, const juce::String& file)
        {
            if (juce::String (step) != "picture-before-draw")
                return;
            const std::lock_guard<std::mutex> lock (drawsLock);
            drawn.add (juce::File (file).getFileName());
            drawnOnTheMessageThread += juce::MessageManager::existsAndIsCurrentThread() ? 1 : 0;
        });

    cacheIcon ("good.svg", bytesOf (redSquareSvg()));
    cacheIcon ("refused.svg", bytesOf (squareSvgWith ("<style>@import 'a.css';</style>")));
    start ({ { 1601, iconUrl ("good_1714640400.svg") }, { 1602, iconUrl ("refused_1714640400.svg") } });

    loader->keepOnly ({ 1601, 1602 });
    loader->loadIconAsync (1601);
    loader->loadIconAsync (1602);
    ASSERT_TRUE (waitForDeliveries (1601, 1));
    ASSERT_TRUE (waitForDeliveries (1602, 1));

    for (int i = 0; i < 5; ++i)
    {
        loader->keepOnly ({ 1602, 1601 });
        drainMessages();
    }

    EXPECT_TRUE (loader->getIcon (1601).colour.isValid());
    EXPECT_FALSE (loader->getIcon (1602).colour.isValid());
    const std::lock_guard<std::mutex> lock (drawsLock);
    drawn.sort (false);
    EXPECT_EQ (drawn, juce::StringArray ({ "good.svg", "refused.svg" }));
    EXPECT_EQ (drawnOnTheMessageThread, 0);
    EXPECT_EQ (log.count ("Refused icon \"" + Metadata::getPictureFile ("refused.svg").getFullPathName(), Quelm::LogLevel::warning), 1);
}

TEST_F (IconLoaderTest, ALargeRasterIconIsScaledDownToTheSizeACardDraws)
{
    cacheIcon ("large.png", pngOf (600, 300));
    start ({ { 1601, iconUrl ("1_large_1714640400.png") } });

    loader->loadIconAsync (1601);
    ASSERT_TRUE (waitForDeliveries (1601, 1));

    const auto& icon = loader->getIcon (1601);
    EXPECT_EQ (icon.colour.getBounds(), juce::Rectangle<int> (216, 108));
    EXPECT_EQ (icon.greyShadow.getBounds(), juce::Rectangle<int> (84, 57));
}

TEST_F (IconLoaderTest, OnlyTheProductsNearTheScreenKeepTheirImages)
{
    cacheIcon ("square.svg", bytesOf (redSquareSvg()));
    start ({ { 1701, iconUrl ("square_1714640400.svg") }, { 1702, iconUrl ("square_1714640400.svg") },
        { 1703, iconUrl ("square_1714640400.svg") } });

    // Far from the screen: asked for, not prepared.
    loader->keepOnly ({});
    for (auto id : { 1701, 1702, 1703 })
        loader->loadIconAsync (id);

    loader->keepOnly ({ 1702, 1701 });
    ASSERT_TRUE (waitForDeliveries (1701, 1));
    ASSERT_TRUE (waitForDeliveries (1702, 1));
    EXPECT_EQ (iconRecorder.calls, juce::Array<int> ({ 1702, 1701 })); // nearest first
    EXPECT_TRUE (loader->getIcon (1701).colour.isValid());
    EXPECT_FALSE (loader->getIcon (1703).loaded);

    // Scrolled on: the first two let go, the third prepared.
    loader->keepOnly ({ 1703 });
    EXPECT_FALSE (loader->getIcon (1701).colour.isValid());
    EXPECT_FALSE (loader->getIcon (1701).loaded);
    EXPECT_TRUE (loader->getIcon (1701).requested);
    ASSERT_TRUE (waitForDeliveries (1703, 1));

    // And back: prepared again from the cache, without asking the server.
    loader->keepOnly ({ 1701 });
    ASSERT_TRUE (waitForDeliveries (1701, 2));
    EXPECT_TRUE (loader->getIcon (1701).colour.isValid());
    EXPECT_FALSE (loader->getIcon (1703).colour.isValid());
    EXPECT_EQ (std::count (iconRecorder.calls.begin(), iconRecorder.calls.end(), 1702), 1);
}

TEST_F (IconLoaderTest, TheSmallShadowDrawnOnACardLooksAsTheFullSizeOne)
{
    // The full-size shadow as a card would have it: the picture with 60
    // pixels of room on each side, blurred at radius 60.
    const auto fullShadow = [] (const juce::Image& image)
    {
        juce::Image full (juce::Image::ARGB, image.getWidth() + 120, image.getHeight() + 120, true, juce::SoftwareImageType());
        {
            juce::Graphics g (full);
            g.drawImageAt (image, 60, 60);
        }
        gin::applyStackBlur (full, 60);
        return full;
    };

    // The card's tile at its size, hovered, and at twice it on a dense screen.
    const auto drawn = [] (const juce::Image& shadow, int size)
    {
        juce::Image tile (juce::Image::ARGB, size, size, true, juce::SoftwareImageType());
        {
            juce::Graphics g (tile);
            g.drawImage (shadow, juce::Rectangle<float> ((float) size, (float) size));
        }
        return tile;
    };

    // A square, a letter with sharp edges, and a wide picture with a transparent half.
    juce::Image square (juce::Image::ARGB, 216, 216, true);
    square.clear (square.getBounds(), juce::Colour (0xffc03020));
    juce::Image letter (juce::Image::ARGB, 216, 216, true);
    {
        juce::Graphics g (letter);
        g.setColour (juce::Colour (0xff3a7bd5));
        g.fillRoundedRectangle (letter.getBounds().toFloat(), 34.0f);
        g.setColour (juce::Colours::white);
        g.setFont (110.0f);
        g.drawText ("W", letter.getBounds(), juce::Justification::centred);
    }
    juce::Image wide (juce::Image::ARGB, 216, 108, true);
    wide.clear ({ 0, 0, 108, 108 }, juce::Colour (0xff20c060));

    for (const auto& picture : { square, letter, wide })
    {
        const auto small = GUI_IconLoader::makeShadow (picture);
        const auto full = fullShadow (picture);
        ASSERT_EQ (small.getWidth(), (full.getWidth() + 3) / 4);
        ASSERT_EQ (small.getHeight(), (full.getHeight() + 3) / 4);

        for (auto size : { 125, 141, 250 })
        {
            const auto a = drawn (small, size), b = drawn (full, size);
            int worst = 0;

            // Premultiplied, as composited: a faint pixel's colour counts as little as it shows.
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                {
                    const auto p = a.getPixelAt (x, y).getPixelARGB(), q = b.getPixelAt (x, y).getPixelARGB();
                    for (auto d : { p.getAlpha() - q.getAlpha(), p.getRed() - q.getRed(), p.getGreen() - q.getGreen(),
                             p.getBlue() - q.getBlue() })
                        worst = std::max (worst, std::abs (d));
                }

            EXPECT_LE (worst, 8) << picture.getWidth() << " x " << picture.getHeight() << " drawn at " << size;
        }
    }
}

TEST_F (IconLoaderTest, ImagesScrolledPastStayWithinTheSpareRoomMostRecentFirst)
{
    cacheIcon ("square.svg", bytesOf (redSquareSvg()));
    start ({ { 1801, iconUrl ("square_1714640400.svg") }, { 1802, iconUrl ("square_1714640400.svg") },
        { 1803, iconUrl ("square_1714640400.svg") }, { 1804, iconUrl ("square_1714640400.svg") } });

    loader->keepOnly ({});
    for (auto id : { 1801, 1802, 1803, 1804 })
        loader->loadIconAsync (id);

    loader->keepOnly ({ 1801, 1802, 1803 });
    for (auto id : { 1801, 1802, 1803 })
        ASSERT_TRUE (waitForDeliveries (id, 1));

    // Room for two products' images beyond the screen.
    const auto one = GUI_IconLoader::getBytes (loader->getIcon (1801));
    ASSERT_GT (one, 0u);
    const auto room = 2 * one;
    const auto held = [this] (int id)
    {
        return loader->getIcon (id).colour.isValid();
    };

    // Scrolled on a card at a time: the first two kept beyond the screen,
    // then the least recently near let go to make room.
    loader->keepOnly ({ 1802, 1803 }, room);
    EXPECT_TRUE (held (1801));
    loader->keepOnly ({ 1803 }, room);
    EXPECT_TRUE (held (1801));
    EXPECT_TRUE (held (1802));
    loader->keepOnly ({ 1804 }, room);
    EXPECT_FALSE (held (1801));
    EXPECT_FALSE (loader->getIcon (1801).loaded);
    EXPECT_TRUE (held (1802));
    EXPECT_TRUE (held (1803));
    ASSERT_TRUE (waitForDeliveries (1804, 1));

    // Back: what was kept is shown at once, without being prepared again;
    // what was let go is prepared again.
    loader->keepOnly ({ 1802, 1801 }, room);
    EXPECT_TRUE (held (1802));
    ASSERT_TRUE (waitForDeliveries (1801, 2));
    drainMessages();
    EXPECT_EQ (std::count (iconRecorder.calls.begin(), iconRecorder.calls.end(), 1802), 1);
    EXPECT_EQ (std::count (iconRecorder.calls.begin(), iconRecorder.calls.end(), 1803), 1);

    // A page hidden keeps nothing.
    loader->keepOnly ({});
    for (auto id : { 1801, 1802, 1803, 1804 })
        EXPECT_FALSE (held (id)) << id;
}

/** Holds the loads of chosen cached icons at the step before they are
    read, until the test lets each through: a held load holds the loader's
    one pool thread. (A pipe in the icon's place no longer holds it: the
    cache refuses what is not a plain file without waiting on it.) */
class IconLoaderReadGates
{
public:
    IconLoaderReadGates()
        : state (std::make_shared<State>()),
          hook ([held = state] (const char* step, const juce::String& detail)
              {
                  if (juce::String (step) != "picture-before-read")
                      return;
                  std::unique_lock<std::mutex> lock (held->lock);
                  held->read.insert (detail);
                  if (held->held.count (detail) == 0)
                      return;
                  held->waiting.insert (detail);
                  held->changed.wait (lock, [&]
                      {
                          return held->held.count (detail) == 0;
                      });
                  held->waiting.erase (detail);
              })
    {
    }

    ~IconLoaderReadGates()
    {
        const std::lock_guard<std::mutex> lock (state->lock);
        state->held.clear();
        state->changed.notify_all();
    }

    void hold (const juce::File& file)
    {
        const std::lock_guard<std::mutex> lock (state->lock);
        state->held.insert (file.getFullPathName());
    }

    /** Until a load of the file waits at the gate, that is, is running. */
    bool waitForReader (const juce::File& file)
    {
        return pumpUntil ([this, &file]
            {
                const std::lock_guard<std::mutex> lock (state->lock);
                return state->waiting.count (file.getFullPathName()) > 0;
            });
    }

    /** Whether a load has come to read the file. */
    bool wasRead (const juce::File& file)
    {
        const std::lock_guard<std::mutex> lock (state->lock);
        return state->read.count (file.getFullPathName()) > 0;
    }

    /** Leaves a plain file of the bytes in the icon's place, then lets the
        load that waits, if any, read it. */
    void release (const juce::File& file, const juce::MemoryBlock& bytes)
    {
        const auto plain = file.getSiblingFile (file.getFileName() + ".plain");
        // (JUCE deletes the file when it is to be replaced with nothing.)
        EXPECT_TRUE (bytes.isEmpty() ? plain.create().wasOk() : plain.replaceWithData (bytes.getData(), bytes.getSize()));
        EXPECT_EQ (::rename (plain.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);

        const std::lock_guard<std::mutex> lock (state->lock);
        state->held.erase (file.getFullPathName());
        state->changed.notify_all();
    }

private:
    struct State
    {
        std::mutex lock;
        std::condition_variable changed;
        std::set<juce::String> held, waiting, read;
    };

    std::shared_ptr<State> state;
    testing_support::ScopedRaceHook hook;
};

TEST_F (IconLoaderTest, ANewerIconForACardThatScrollsAwayBeforeItIsShownIsLoadedWhenItComesBack)
{
    const auto older = bytesOf (squareSvgWith (R"(<rect width="256" height="256" fill="#20c060"/>)"));
    const auto newer = bytesOf (redSquareSvg());

    // The card's newer icon is either still queued or being prepared when
    // the card scrolls away.
    struct Case
    {
        const char* name;
        int gateId;
        int cardId;
        bool preparing;
    };
    const std::vector<Case> cases { { "queued", 1901, 1902, false }, { "preparing", 1911, 1912, true } };

    std::vector<std::pair<int, juce::String>> products;
    for (const auto& c : cases)
    {
        const auto name = juce::String (c.name);
        cacheIcon (name + ".svg", older);
        serveIcon (name + "_1714640400.svg", newer);
        products.emplace_back (c.gateId, iconUrl ("gate" + name + "_1714640400.svg"));
        products.emplace_back (c.cardId, iconUrl (name + "_1714640400.svg"));
    }
    start (products);

    const auto isRed = [this] (int id)
    {
        const auto& colour = loader->getIcon (id).colour;
        return colour.isValid() && colour.getPixelAt (108, 108).getRed() > 0xa0 && colour.getPixelAt (108, 108).getGreen() < 0x50;
    };
    constexpr size_t room = 64 * 1024 * 1024;
    IconLoaderReadGates gates;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto name = juce::String (c.name);

        // On screen with the icon the cache holds, newer than its address says.
        loader->keepOnly ({ c.cardId }, room);
        loader->loadIconAsync (c.cardId);
        ASSERT_TRUE (waitForDeliveries (c.cardId, 1));
        ASSERT_TRUE (loader->getIcon (c.cardId).colour.isValid());
        ASSERT_FALSE (isRed (c.cardId));

        // A card beside it holds the pool thread.
        const auto gate = Metadata::getPictureFile ("gate" + name + ".svg");
        gates.hold (gate);
        loader->keepOnly ({ c.gateId, c.cardId }, room);
        loader->loadIconAsync (c.gateId);

        // The cached icon turns out older than the address: asked for while
        // the card is away for a moment, it arrives with the card on screen.
        const auto cached = Metadata::getPictureFile (name + ".svg");
        ASSERT_TRUE (cached.setLastModificationTime (juce::Time (2020, 0, 1, 0, 0)));
        loader->keepOnly ({ c.gateId }, room);
        loader->loadIconAsync (c.cardId);
        loader->keepOnly ({ c.gateId, c.cardId }, room);
        ASSERT_TRUE (loader->getIcon (c.cardId).loaded);
        ASSERT_TRUE (pumpUntil ([this, &c]
            {
                return ! loader->getIcon (c.cardId).requested;
            }));

        // Scrolled away before the newer icon is shown.
        if (c.preparing)
        {
            gates.hold (cached);
            gates.release (gate, {});
            ASSERT_TRUE (gates.waitForReader (cached));
            loader->keepOnly ({ c.gateId }, room);
            gates.release (cached, newer);

            // One pool thread and one message queue: the card's images have come and gone.
            loader->loadIconAsync (c.gateId);
            ASSERT_TRUE (waitForDeliveries (c.gateId, 2));
        }
        else
        {
            loader->keepOnly ({ c.gateId }, room);
            gates.release (gate, {});
        }

        EXPECT_FALSE (loader->getIcon (c.cardId).loaded);
        EXPECT_FALSE (loader->getIcon (c.cardId).colour.isValid());

        // Back on screen: the newer icon.
        loader->keepOnly ({ c.gateId, c.cardId }, room);
        ASSERT_TRUE (waitForDeliveries (c.cardId, 2));
        EXPECT_TRUE (isRed (c.cardId));
    }
}

// Another user's pipe or link left in the picture cache: the load neither
// waits on it nor reads through it, and says whose it is.
TEST_F (IconLoaderTest, AnotherUsersPipeOrLinkInThePictureCacheIsRefusedNamingItsOwner)
{
    const testing_support::AnotherUser other;
    if (other.whyNot().isNotEmpty())
        GTEST_SKIP() << other.whyNot();

    testing_support::LogCapture log;
    const auto piped = Metadata::getPictureFile ("piped.svg");
    const auto linked = Metadata::getPictureFile ("linked.svg");
    const auto outside = applicationDataFolder().getParentDirectory().getChildFile ("others.svg");
    ASSERT_TRUE (piped.getParentDirectory().createDirectory());
    ASSERT_TRUE (outside.replaceWithData (bytesOf (redSquareSvg()).getData(), bytesOf (redSquareSvg()).getSize()));
    other.giveAway (outside);
    ASSERT_EQ (::mkfifo (piped.getFullPathName().toRawUTF8(), 0666), 0);
    other.giveAway (piped);
    other.plantLink (linked, outside);

    start ({ { 2001, iconUrl ("piped_1714640400.svg") }, { 2002, iconUrl ("linked_1714640400.svg") } });
    loader->keepOnly ({ 2001, 2002 });
    loader->loadIconAsync (2001);
    loader->loadIconAsync (2002);

    for (const auto& [id, file] : { std::pair (2001, piped), std::pair (2002, linked) })
    {
        SCOPED_TRACE (file.getFileName());
        ASSERT_TRUE (waitForDeliveries (id, 1));
        EXPECT_TRUE (loader->getIcon (id).loaded);
        EXPECT_FALSE (loader->getIcon (id).colour.isValid());
        EXPECT_TRUE (log.contains ("Refused icon " + file.getFullPathName().quoted() + ": " + file.getFullPathName().quoted()
                                   + " is another user's (" + other.login() + ")"));
    }
}

void expectSameInTurnIcon (const GUI_IconLoader::Icon& got, const GUI_IconLoader::Icon& alone)
{
    const std::pair<const juce::Image*, const juce::Image*> pairs[] { { &got.colour, &alone.colour }, { &got.contrast, &alone.contrast },
        { &got.grey, &alone.grey }, { &got.brightGrey, &alone.brightGrey }, { &got.colourShadow, &alone.colourShadow },
        { &got.greyShadow, &alone.greyShadow } };

    for (const auto& [a, b] : pairs)
    {
        ASSERT_EQ (a->isValid(), b->isValid());
        if (! a->isValid())
            continue;

        ASSERT_EQ (a->getBounds(), b->getBounds());
        ASSERT_EQ (a->getFormat(), b->getFormat());
        int differing = 0;
        for (int y = 0; y < a->getHeight(); ++y)
            for (int x = 0; x < a->getWidth(); ++x)
                differing += a->getPixelAt (x, y).getARGB() != b->getPixelAt (x, y).getARGB() ? 1 : 0;
        EXPECT_EQ (differing, 0);
    }
}

// Raster icons queued one after another are decoded in turn by one job;
// each comes out as it would alone, in the order asked for.
TEST_F (IconLoaderTest, QueuedRasterIconsComeAsEachWouldAloneInTheirOrder)
{
    juce::MemoryBlock heavy ((size_t) platform::PictureLimits::maxFileBytes + 1);
    const auto png = inTurnPicture (juce::PNGImageFormat(), 96, 64, juce::Colour (0xffc03020), juce::Colour (0xff2040e0), true);

    struct Case
    {
        int id;
        const char* name;
        juce::MemoryBlock bytes; // empty: nothing cached
        bool refused;
    };

    const std::vector<Case> cases {
        { 2101, "first.png", png, false },
        { 2102, "absent.png", {}, false },
        { 2103, "photo.jpg", inTurnPicture (juce::JPEGImageFormat(), 300, 200, juce::Colours::gold, juce::Colours::purple, false), false },
        { 2104, "heavy.png", heavy, true },
        { 2105, "half.webp", halfGreenWebP(), false },
        { 2106, "square.svg", bytesOf (redSquareSvg()), false },
        { 2107, "cut.png", juce::MemoryBlock (png.getData(), png.getSize() / 2), true },
        { 2108, "wide.png", pngOf (platform::PictureLimits::maxSide + 52, 8), true },
        { 2109, "faded.webp", inTurnPicture (gin::WEBPImageFormat (90.0f), 240, 120, juce::Colours::teal, juce::Colours::pink, true), false },
        { 2110, "last.png", inTurnPicture (juce::PNGImageFormat(), 40, 40, juce::Colours::black, juce::Colours::white, false), false },
    };

    std::vector<std::pair<int, juce::String>> products;
    for (const auto& c : cases)
    {
        if (! c.bytes.isEmpty())
            cacheIcon (c.name, c.bytes);
        const auto name = juce::String (c.name);
        products.emplace_back (c.id, iconUrl (name.endsWith (".svg") ? name.replace (".svg", "_1714640400.svg")
                                                                     : "1_" + name.upToLastOccurrenceOf (".", false, false) + "_1714640400"
                                                                           + name.fromLastOccurrenceOf (".", true, false)));
    }

    // Each file alone, as the loader prepares a single icon.
    std::vector<GUI_IconLoader::Icon> alone;
    for (const auto& c : cases)
        alone.push_back (GUI_IconLoader::prepareIcon (Metadata::getPictureFile (c.name)));

    testing_support::LogCapture log;
    IconLoaderReadGates gates;
    const auto first = Metadata::getPictureFile ("first.png");
    gates.hold (first);
    start (products);

    // All queued behind the first before it is read.
    for (const auto& c : cases)
        loader->loadIconAsync (c.id);
    ASSERT_TRUE (gates.waitForReader (first));
    gates.release (first, png);

    ASSERT_TRUE (waitForDeliveries (cases.back().id, 1));
    drainMessages();

    juce::Array<int> inOrder;
    for (const auto& c : cases)
        inOrder.add (c.id);
    EXPECT_EQ (iconRecorder.calls, inOrder);

    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.name);
        const auto& icon = loader->getIcon (c.id);
        EXPECT_TRUE (icon.loaded);
        EXPECT_EQ (icon.colour.isValid(), ! c.bytes.isEmpty() && ! c.refused);
        expectSameInTurnIcon (icon, alone[i]);
        EXPECT_EQ (log.count ("Refused icon " + Metadata::getPictureFile (c.name).getFullPathName().quoted(), Quelm::LogLevel::warning),
            c.refused ? 1 : 0);
    }
}

// Loads queued behind a run of raster icons stay in the queue until the run
// reaches them: a card scrolled away meanwhile is never read.
TEST_F (IconLoaderTest, ARunOfRasterIconsLeavesTheLoadsItHasNotReachedToKeepOnly)
{
    const std::vector<int> ids { 2201, 2202, 2203, 2204, 2205, 2206 };
    auto products = inTurnCachedIcons (ids);
    const auto icon = [] (int id)
    {
        return Metadata::getPictureFile ("turn" + juce::String (id) + ".png");
    };

    // A card before them holds the pool thread until all are queued.
    const auto gateSvg = bytesOf (redSquareSvg());
    cacheIcon ("turngate.svg", gateSvg);
    products.emplace_back (2200, iconUrl ("turngate_1714640400.svg"));

    IconLoaderReadGates gates;
    const auto gate = Metadata::getPictureFile ("turngate.svg");
    const auto third = icon (2203);
    juce::MemoryBlock thirdBytes;
    ASSERT_TRUE (third.loadFileAsData (thirdBytes));
    gates.hold (gate);
    gates.hold (third);
    start (products);

    loader->keepOnly ({ 2200, 2201, 2202, 2203, 2204, 2205, 2206 });
    loader->loadIconAsync (2200);
    ASSERT_TRUE (gates.waitForReader (gate));
    for (auto id : ids)
        loader->loadIconAsync (id);
    gates.release (gate, gateSvg);

    // The run has come to the third; the fourth and the sixth scroll away.
    ASSERT_TRUE (gates.waitForReader (third));
    loader->keepOnly ({ 2200, 2201, 2202, 2203, 2205 });
    gates.release (third, thirdBytes);

    ASSERT_TRUE (waitForDeliveries (2205, 1));
    drainMessages();
    EXPECT_EQ (iconRecorder.calls, juce::Array<int> ({ 2200, 2201, 2202, 2203, 2205 }));
    EXPECT_FALSE (gates.wasRead (icon (2204)));
    EXPECT_FALSE (gates.wasRead (icon (2206)));

    // Back near the screen, the fourth is loaded.
    loader->keepOnly ({ 2204 });
    ASSERT_TRUE (waitForDeliveries (2204, 1));
    EXPECT_TRUE (loader->getIcon (2204).colour.isValid());
}

// Cancelled in the middle of a run of raster icons, the loader delivers
// nothing more of it.
TEST_F (IconLoaderTest, ARunOfRasterIconsCancelledDeliversNothingMore)
{
    const std::vector<int> ids { 2301, 2302, 2303, 2304, 2305, 2306 };
    const auto products = inTurnCachedIcons (ids);
    const auto third = Metadata::getPictureFile ("turn2303.png");
    juce::MemoryBlock thirdBytes;
    ASSERT_TRUE (third.loadFileAsData (thirdBytes));

    IconLoaderReadGates gates;
    gates.hold (third);
    start (products);

    for (auto id : { 2301, 2302, 2303, 2304, 2305 })
        loader->loadIconAsync (id);

    // The run is reading the third; what it posted before is delivered.
    ASSERT_TRUE (gates.waitForReader (third));
    ASSERT_TRUE (waitForDeliveries (2301, 1));
    drainMessages();
    const auto before = iconRecorder.calls;

    loader->cancelPendingLoads();
    gates.release (third, thirdBytes);

    // One pool thread: a load asked for now runs once the cancelled run has ended.
    loader->loadIconAsync (2306);
    ASSERT_TRUE (waitForDeliveries (2306, 1));
    drainMessages();

    auto expected = before;
    expected.add (2306);
    EXPECT_EQ (iconRecorder.calls, expected);
    EXPECT_FALSE (gates.wasRead (Metadata::getPictureFile ("turn2304.png")));
}

} // namespace

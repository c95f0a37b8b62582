#include "app/views/GUI_ContentArea.h"

#include "app/Controller.h"
#include "app/views/Palette.h"
#include "app/views/ProductStateStyle.h"

namespace
{
constexpr int headerHeight = 70;
constexpr int rowHeight = 34;
} // namespace

GUI_ContentArea::GUI_ContentArea (ProductManager& productManagerToUse, Controller& controllerToUse,
    const juce::String& familyToShow)
    : productManager (productManagerToUse),
      controller (controllerToUse),
      family (familyToShow)
{
    setTitle ("content");
    setDescription ("content");
    productManager.addListener (this);
}

GUI_ContentArea::~GUI_ContentArea()
{
    productManager.removeListener (this);
}

void GUI_ContentArea::setQueueMode (bool shouldShowQueue)
{
    queueMode = shouldShowQueue;
    repaint();
}

void GUI_ContentArea::setFilter (int code)
{
    filter = code;
    repaint();
}

void GUI_ContentArea::setSortOrder (int order)
{
    sortOrder = order;
    repaint();
}

juce::Array<int> GUI_ContentArea::getShownProducts() const
{
    juce::Array<int> shown;

    for (auto id : productManager.getProductIds())
    {
        const auto& product = productManager.getProduct (id);
        const bool belongs = queueMode ? productManager.getQueuePosition (id) >= 0
                                       : product.data.FAMILY.equalsIgnoreCase (family);

        if (belongs)
            shown.addIfNotAlreadyThere (id);
    }

    if (queueMode)
        std::sort (shown.begin(), shown.end(), [this] (int a, int b)
            {
                return productManager.getQueuePosition (a) < productManager.getQueuePosition (b);
            });

    return shown;
}

void GUI_ContentArea::paint (juce::Graphics& g)
{
    auto area = getLocalBounds().reduced (20, 0);

    g.setColour (color::headerText);
    g.setFont (juce::Font (28.0f, juce::Font::bold));
    g.drawText (queueMode ? juce::String ("Downloads") : family, area.removeFromTop (headerHeight),
        juce::Justification::centredLeft);

    const auto shown = getShownProducts();

    if (shown.isEmpty())
    {
        g.setFont (juce::Font (16.0f));
        g.drawText (queueMode ? "Nothing is queued." : "No products.", area.removeFromTop (rowHeight),
            juce::Justification::centredLeft);
        return;
    }

    for (auto id : shown)
    {
        const auto& product = productManager.getProduct (id);
        const auto& style = product.isIdle() ? ProductStateStyle::forState ((int) product.state.load())
                                             : ProductStateStyle::forAction ((int) product.action.load());
        auto row = area.removeFromTop (rowHeight);

        g.setColour (color::sidebarButton);
        g.fillRoundedRectangle (row.reduced (0, 3).toFloat(), 4.0f);

        auto badge = row.removeFromRight (130).reduced (8, 7);
        g.setColour (style.getBadgeColour());
        g.fillRoundedRectangle (badge.toFloat(), 3.0f);
        g.setColour (style.labelColour);
        g.setFont (juce::Font (13.0f, juce::Font::bold));

        auto label = style.label;
        if (product.action.load() == product::Instance::ProdAction::downloading)
            label << " " << juce::roundToInt (product.progress.filesComplete.load() * 100.0) << "%";
        g.drawText (label, badge, juce::Justification::centred);

        g.setColour (color::headerText);
        g.setFont (juce::Font (16.0f));
        g.drawText (product.data.DISPLAY_NAME + "  " + product.data.VERSION, row.withTrimmedLeft (14),
            juce::Justification::centredLeft, true);
    }
}

int GUI_ContentArea::productAt (juce::Point<int> position) const
{
    const auto row = (position.y - headerHeight) / rowHeight;
    const auto shown = getShownProducts();
    return position.y >= headerHeight && row < shown.size() ? shown[row] : 0;
}

void GUI_ContentArea::mouseUp (const juce::MouseEvent& event)
{
    const auto id = productAt (event.getPosition());

    if (id == 0)
        return;

    const auto& product = productManager.getProduct (id);

    if (! product.isIdle())
        controller.cancelDownload (id);
    else if (ProductStateStyle::forState ((int) product.state.load()).canDownload)
        controller.download (id);
}

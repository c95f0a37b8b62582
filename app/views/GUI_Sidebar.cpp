/*
 * Keeps a column of page buttons in step with the product manager. Listener calls record what
 * changed and trigger an async update; handleAsyncUpdate() then either rebuilds the family buttons
 * and selects the remembered family, or re-notes the changed products and refreshes the dots.
 * Clicks and rebuilds both end in select(), which tells the owner, sets the toggles and stores the
 * family. The dots rest on two maps that noteUpdate() changes together. The constructor makes no
 * family buttons, so the list stays empty until build() runs.
 */
#include "app/views/GUI_Sidebar.h"

#include "app/views/AppIcons.h"
#include "app/views/GUI_LookAndFeel.h"
#include "app/views/Palette.h"

namespace
{
constexpr int radioGroup = 1;
constexpr int buttonPitch = 44;
} // namespace

GUI_Sidebar::GUI_Sidebar (Quelm::JsonFile& settingsToUse, ProductManager& productManagerToUse,
    ProgressFormatter& formatterToUse, std::function<void (int)> onSelectToUse)
    : settings (settingsToUse),
      productManager (productManagerToUse),
      viewport (juce::String()),
      queueButton (formatterToUse, "Queued..."),
      onSelect (std::move (onSelectToUse))
{
    setTitle ("sidebar");
    setDescription ("sidebar");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    // False leaves ownership here: content is a plain member, which the viewport must not delete.
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (12);
    addAndMakeVisible (viewport);

    for (auto [button, page] : { std::pair<juce::Button*, int> { &queueButton, -1 }, { &settingsButton, -2 } })
    {
        button->onClick = [this, page = page]
        {
            select (page);
        };
        button->setRadioGroupId (radioGroup, juce::sendNotification);
        button->setClickingTogglesState (true);
        addAndMakeVisible (*button);
    }

    productManager.addListener (this);
}

GUI_Sidebar::~GUI_Sidebar()
{
    // Leaving the listeners comes first, since a later call could trigger a new update after the
    // cancel.
    productManager.removeListener (this);
    cancelPendingUpdate();
    viewport.setViewedComponent (nullptr, false);
}

//==============================================================================
void GUI_Sidebar::select (int pageIndex)
{
    if (onSelect)
        onSelect (pageIndex);

    // JUCE's radio groups work among siblings. The family buttons live in content and the other
    // two in the sidebar itself, so the group alone can't switch off a button on the other side.
    for (int i = 0; i < familyButtons.size(); ++i)
        familyButtons[i]->setToggleState (i == pageIndex, juce::dontSendNotification);

    const auto& families = productManager.getFamilies();

    // The negative pages store nothing, so the last family stays remembered while the queue or the
    // settings are shown.
    if (pageIndex >= 0 && pageIndex < families.size())
    {
        settings.set ("/ui/selectedFamily", families[pageIndex]);
        settings.save();
    }

    queueButton.setToggleState (pageIndex == -1, juce::dontSendNotification);
    settingsButton.setToggleState (pageIndex == -2, juce::dontSendNotification);
}

void GUI_Sidebar::build()
{
    // Deletes the old buttons, which also takes them out of content; the array owns them, content
    // doesn't.
    familyButtons.clear();
    const auto& families = productManager.getFamilies();

    for (int j = 0; j < families.size(); ++j)
    {
        auto* button = new GUI_SidebarButton (families[j]);
        button->setToggleState (j == 0, juce::dontSendNotification);
        button->setRadioGroupId (radioGroup, juce::sendNotification);
        button->setClickingTogglesState (true);
        // The index is fixed here, so it matches the family list only until that list changes;
        // productsChanged() leads to a rebuild.
        button->onClick = [this, j]
        {
            select (j);
        };
        content.addAndMakeVisible (button);
        familyButtons.add (button);
    }

    updateBadges();
    // The sidebar's own size hasn't changed, so nothing else would give the new buttons their
    // bounds.
    resized();
}

void GUI_Sidebar::updateBadges()
{
    productsWithUpdates.clear();
    updatesByFamily.clear();

    for (auto id : productManager.getProductIds())
        noteUpdate (id);

    showBadges();
}

// Takes back what the product counted before, then counts it afresh. The old family comes from the
// map, so the right count drops even if the product has moved or gone. With two updates in a
// family, the first one installed lowers its count to 1 and the dot stays; the second erases the
// entry, because showBadges() tests for presence, not for the number.
void GUI_Sidebar::noteUpdate (int productId)
{
    const auto known = productsWithUpdates.find (productId);

    if (known != productsWithUpdates.end())
    {
        if (--updatesByFamily[known->second] == 0)
            updatesByFamily.erase (known->second);

        productsWithUpdates.erase (known);
    }

    if (! productManager.hasProduct (productId))
        return;

    const auto& product = productManager.getProduct (productId);

    if (product.state.load() == ProductState::updateAvailable)
    {
        const auto family = product.data.FAMILY.toLowerCase();
        productsWithUpdates[productId] = family;
        ++updatesByFamily[family];
    }
}

void GUI_Sidebar::showBadges()
{
    for (auto* button : familyButtons)
    {
        const auto badge = updatesByFamily.count (button->getButtonText().toLowerCase()) > 0;

        if (badge != button->badge)
        {
            button->badge = badge;
            button->repaint();
        }
    }
}

//==============================================================================
void GUI_Sidebar::productsChanged()
{
    familiesChanged = true;
    triggerAsyncUpdate();
}

void GUI_Sidebar::stateUpdated (int productId)
{
    changedProducts.insert (productId);
    triggerAsyncUpdate();
}

void GUI_Sidebar::handleAsyncUpdate()
{
    // Empties the set before the work, so an id noted meanwhile waits for the next update.
    const auto changed = std::exchange (changedProducts, {});

    if (! familiesChanged.exchange (false))
    {
        for (auto id : changed)
            noteUpdate (id);

        showBadges();
        return;
    }

    // The changed ids can be dropped here: build() recounts from the whole product list.
    build();

    const auto remembered = settings.get<juce::String> ("/ui/selectedFamily", {});
    // A family not found gives -1, which select() would take for the queue page; it becomes 0, the
    // first family.
    select (juce::jmax (0, productManager.getFamilies().indexOf (remembered)));
}

//==============================================================================
void GUI_Sidebar::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    for (int j = 0; j < familyButtons.size(); ++j)
        familyButtons[j]->setBounds (11, buttonPitch * j, 146, 39);

    // The viewport's height depends on the queue button's position, and the content's width on the
    // viewport, so this order matters. At a height of 600 the queue button starts at 471 and the
    // viewport spans 145 to 466.
    queueButton.setBounds (11, h - 129, 146, 67);
    settingsButton.setBounds (11, h - 57, 146, 39);
    viewport.setBounds (0, 145, w, queueButton.getY() - 150);

    const auto n = familyButtons.size();
    // The last button needs no gap below it: three buttons take 44 * 3 - 5 = 127.
    content.setSize (viewport.getWidth(), n > 0 ? buttonPitch * n - 5 : 0);
}

void GUI_Sidebar::paint (juce::Graphics& g)
{
    g.setColour (color::sidebarText);

    const auto& symbol = AppIcons::logoSymbol();
    g.fillPath (symbol, symbol.getTransformToScaleToFit ({ 59.0f, 42.0f, 49.0f, 49.0f }, true));

    const auto& logotype = AppIcons::logotype();
    g.fillPath (logotype, logotype.getTransformToScaleToFit ({ 59.0f, 94.64f, 50.0f, 14.36f }, true));
}

//==============================================================================
GUI_Sidebar::GUI_SidebarButton::GUI_SidebarButton (const juce::String& family) : juce::TextButton (family)
{
}

void GUI_Sidebar::GUI_SidebarButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds().toFloat();

    if (getToggleState() || highlighted || down)
    {
        g.setColour (getToggleState() ? color::sidebarButton : color::sidebarButton.withMultipliedAlpha (0.5f));
        g.fillRoundedRectangle (bounds, 5.0f);
    }

    auto textWidth = juce::jmax (bounds.getWidth() - 30.0f, 0.0f);

    if (badge)
    {
        g.setColour (color::updateBadge);
        g.fillEllipse (bounds.getX() + 7.0f + textWidth, bounds.getCentreY() - 4.0f, 8.0f, 8.0f);
        // At a width of 146 the text shrinks from 116 to 102 and ends at 117, 6 short of the dot
        // at 123. The minimum keeps a narrow button's text width from going negative.
        textWidth -= juce::jmin (textWidth, 14.0f);
    }

    g.setColour (color::sidebarText);
    g.setFont (GUI_LookAndFeel::fontFor (*this, 600, 14.0f));
    g.drawText (getButtonText(), juce::Rectangle<float> (bounds.getX() + 15.0f, bounds.getY(), textWidth, juce::jmax (bounds.getHeight(), 0.0f)),
        juce::Justification::centredLeft, false);
}

#include "app/views/GUI_Sidebar.h"

#include "app/views/AppIcons.h"
#include "app/views/Palette.h"

namespace
{
constexpr int radioGroup = 1;
constexpr int logoSpace = 90;
constexpr int buttonHeight = 36;
constexpr int inset = 12;

void prepare (juce::TextButton& button)
{
    button.setClickingTogglesState (true);
    button.setRadioGroupId (radioGroup, juce::dontSendNotification);
    button.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    button.setColour (juce::TextButton::buttonOnColourId, color::sidebarButton);
    button.setColour (juce::TextButton::textColourOffId, color::sidebarText);
    button.setColour (juce::TextButton::textColourOnId, color::sidebarText);
}
} // namespace

GUI_Sidebar::GUI_Sidebar (Quelm::JsonFile& settingsToUse, ProductManager& productManagerToUse,
    std::function<void (int)> onSelectToUse)
    : settings (settingsToUse),
      productManager (productManagerToUse),
      onSelect (std::move (onSelectToUse))
{
    setTitle ("sidebar");
    setDescription ("sidebar");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    for (auto [button, page] : { std::pair { &queueButton, -1 }, std::pair { &settingsButton, -2 } })
    {
        prepare (*button);
        button->onClick = [this, page = page]
        {
            select (page);
        };
        addAndMakeVisible (*button);
    }

    productManager.addListener (this);
}

GUI_Sidebar::~GUI_Sidebar()
{
    productManager.removeListener (this);
    cancelPendingUpdate();
}

void GUI_Sidebar::select (int pageIndex)
{
    juce::Button* button = pageIndex == -1   ? &queueButton
                           : pageIndex == -2 ? &settingsButton
                                             : familyButtons[pageIndex];

    if (button != nullptr)
        button->setToggleState (true, juce::dontSendNotification);

    if (pageIndex >= 0 && pageIndex < productManager.getFamilies().size())
    {
        settings.set ("/ui/selectedFamily", productManager.getFamilies()[pageIndex]);
        settings.save();
    }

    if (onSelect)
        onSelect (pageIndex);
}

void GUI_Sidebar::productsChanged()
{
    triggerAsyncUpdate();
}

void GUI_Sidebar::handleAsyncUpdate()
{
    build();

    const auto selected = productManager.getFamilies().indexOf (settings.get<juce::String> ("/ui/selectedFamily", {}));
    select (juce::jmax (0, selected));
}

void GUI_Sidebar::build()
{
    familyButtons.clear();

    for (int i = 0; i < productManager.getFamilies().size(); ++i)
    {
        auto* button = familyButtons.add (new juce::TextButton (productManager.getFamilies()[i]));
        prepare (*button);
        button->onClick = [this, i]
        {
            select (i);
        };
        addAndMakeVisible (button);
    }

    resized();
}

void GUI_Sidebar::resized()
{
    auto area = getLocalBounds().reduced (inset, 0).withTrimmedTop (logoSpace);

    for (auto* button : familyButtons)
        button->setBounds (area.removeFromTop (buttonHeight));

    settingsButton.setBounds (area.removeFromBottom (buttonHeight + inset).withTrimmedBottom (inset));
    queueButton.setBounds (area.removeFromBottom (buttonHeight));
}

void GUI_Sidebar::paint (juce::Graphics& g)
{
    juce::Path logo (AppIcons::logoSymbol());
    logo.addPath (AppIcons::logotype());

    g.setColour (color::sidebarText);
    g.fillPath (logo, logo.getTransformToScaleToFit (getLocalBounds().removeFromTop (logoSpace).reduced (28, 34).toFloat(), true));
}

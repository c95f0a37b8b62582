/*
 * Fills a one-column grid with five settings sections and keeps their places in step with their
 * heights. The frame is the grid's model: refreshComponentForItem makes or keeps a section and
 * sets its width, while layoutItems stacks the items that hold them. Sections choose their own
 * height, so notices from the product manager lead to a new layout, in some cases only when a
 * height no longer fits. The static helpers give the sections a common box, content area and
 * folder row.
 */
#include "app/views/GUI_SettingsFrame.h"

#include "app/views/GUI_LookAndFeel.h"
#include "app/views/GUI_SettingsFamilies.h"
#include "app/views/GUI_SettingsFormats.h"
#include "app/views/GUI_SettingsHeader.h"
#include "app/views/GUI_SettingsOptions.h"
#include "app/views/GUI_SettingsPaths.h"
#include "app/views/Palette.h"

namespace
{
constexpr int maximumGridWidth = 670;
constexpr int sectionGap = 35;

/** The section of the class handed in, kept; one of another class deleted;
    a new one made when there is none. */
template <typename Section, typename Make>
Section* keepOrMake (juce::Component* existing, Make&& make, bool& made)
{
    if (auto* same = dynamic_cast<Section*> (existing))
        return same;

    // Deleting null does nothing, so the first build takes this path too. The flag is only ever
    // raised here, so the caller must start it at false.
    delete existing;
    made = true;
    return make();
}
} // namespace

GUI_SettingsFrame::GUI_SettingsFrame (Quelm::JsonFile& settingsToUse, Controller& controllerToUse,
    ProductManager& productManagerToUse)
    : settings (settingsToUse), controller (controllerToUse), productManager (productManagerToUse)
{
    setTitle ("settings");

    grid.setWantsKeyboardFocus (false);
    // The bar stays up even when nothing overflows; layoutItems takes a scroll bar's width off
    // before it centres the column.
    grid.getVerticalScrollBar().setAutoHide (false);
    grid.getViewport().setScrollBarThickness (12);
    grid.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    grid.horizontalGap = sectionGap;
    grid.verticalGap = sectionGap;
    grid.setModel (this);
    addAndMakeVisible (grid);

    // Built now rather than on the first visit: the sections hand the stored
    // user folder, formats and options to the product manager, which needs
    // them before the first product list arrives.
    grid.updateContent();

    // Added after the sections are built, so a notice sent while they are being made does not
    // reach the frame half-way through.
    productManager.addListener (this);
}

GUI_SettingsFrame::~GUI_SettingsFrame()
{
    productManager.removeListener (this);
    // The grid is a member and outlives this body, so it must let go of its model before the frame
    // is gone.
    grid.setModel (nullptr);
}

void GUI_SettingsFrame::resized()
{
    grid.setBounds (getLocalBounds());
}

void GUI_SettingsFrame::visibilityChanged()
{
    if (! isVisible())
        return;

    // Comes before the height check, since rebuilding the rows may change the section's height.
    if (auto* families = findSection<GUI_SettingsFamilies>())
        families->rebuildRowsIfStale();

    updateWhenHeightsChanged();
}

void GUI_SettingsFrame::productsChanged()
{
    // Updates without comparing heights first, unlike the folder and family notices below.
    grid.updateContent();
}

void GUI_SettingsFrame::foldersChanged()
{
    updateWhenHeightsChanged();
}

void GUI_SettingsFrame::familyChanged (const juce::String&)
{
    updateWhenHeightsChanged();
}

void GUI_SettingsFrame::taskStateChanged (ProductManager::Task task, ProductManager::State state, float)
{
    if (task == ProductManager::Task::moveContentFolder && state == ProductManager::State::finished)
        grid.updateContent();
}

// The grid puts each section inside an item component of its own. A section that has resized
// itself differs in height from that parent, which is the sign that the column is out of date. One
// update covers the whole column, so the search ends at the first mismatch.
void GUI_SettingsFrame::updateWhenHeightsChanged()
{
    for (int i = 0; i < numSections; ++i)
    {
        if (auto* section = grid.getComponentForItem (i))
        {
            if (auto* item = section->getParentComponent(); item != nullptr && item->getHeight() != section->getHeight())
            {
                grid.updateContent();
                return;
            }
        }
    }
}

// Indices 0 to 4 are the sections from top to bottom and must agree with numSections. An existing
// component is either returned again or deleted here, so the caller must use only the returned
// pointer afterwards.
juce::Component* GUI_SettingsFrame::refreshComponentForItem (int index, bool, juce::Component* existing)
{
    // A grid 800 wide gives sections of 670 - 20 = 650, one 500 wide gives 480. Before the frame
    // has a size this is -20, which is raised to 0 below.
    const auto width = juce::jmin (grid.getWidth(), maximumGridWidth) - 20;
    bool made = false;
    juce::Component* section = nullptr;

    switch (index)
    {
        case 0:
            section = keepOrMake<GUI_SettingsHeader> (
                existing, []
                {
                    return new GUI_SettingsHeader();
                },
                made);
            break;

        case 1:
        {
            auto* paths = keepOrMake<GUI_SettingsPaths> (
                existing, [this]
                {
                    return new GUI_SettingsPaths (settings, productManager);
                },
                made);
            // The constructor sets no height; refreshPaths does, so a new section would stay 0
            // high without it.
            if (made)
                paths->refreshPaths();
            section = paths;
            break;
        }

        case 2:
        {
            auto* families = keepOrMake<GUI_SettingsFamilies> (
                existing, [this]
                {
                    return new GUI_SettingsFamilies (controller, productManager);
                },
                made);
            // Only for a new section: rebuilding checks the content folders on disk, and a kept
            // section listens to the product manager itself.
            if (made)
                families->rebuildRows();
            section = families;
            break;
        }

        case 3:
            section = keepOrMake<GUI_SettingsFormats> (
                existing, [this]
                {
                    return new GUI_SettingsFormats (settings, productManager);
                },
                made);
            break;

        case 4:
            section = keepOrMake<GUI_SettingsOptions> (
                existing, [this]
                {
                    return new GUI_SettingsOptions (settings, productManager);
                },
                made);
            break;

        default:
            delete existing;
            return nullptr;
    }

    // Only the width is imposed; the height is the section's own and decides where the next one
    // starts.
    section->setSize (juce::jmax (0, width), section->getHeight());
    return section;
}

// Stacks the items from the top, each one gap below the lowest bottom so far. The first starts at
// 35; with the 74 high header it ends at 109, so the next starts at 144.
bool GUI_SettingsFrame::layoutItems()
{
    const auto centre = (grid.getViewport().getWidth() - getLookAndFeel().getDefaultScrollbarWidth()) / 2;
    int bottom = 0;

    for (int i = 0; i < numSections; ++i)
    {
        auto* section = grid.getComponentForItem (i);
        auto* item = section != nullptr ? section->getParentComponent() : nullptr;

        // An index without a component takes no space, so the later sections move up.
        if (item == nullptr)
            continue;

        item->setTopLeftPosition (centre - section->getWidth() / 2, grid.verticalGap + bottom);
        bottom = juce::jmax (bottom, item->getBottom());
    }

    return true;
}

void GUI_SettingsFrame::resetFamilies (const juce::StringArray& families)
{
    // The rows of the families as they are now: the question that leads here
    // may have been asked before the section heard of a new product list.
    if (auto* section = findSection<GUI_SettingsFamilies>())
    {
        section->rebuildRows();
        section->resetFamilies (families);
    }
}

//==============================================================================
void GUI_SettingsFrame::drawSectionBox (juce::Graphics& g, juce::Component& section, const juce::String& title)
{
    const auto bounds = section.getLocalBounds();
    g.setColour (color::settingsBox);
    g.fillRoundedRectangle (bounds.toFloat(), 8.0f);

    g.setColour (color::headerText);
    g.setFont (GUI_LookAndFeel::fontFor (section, 400, 24.0f));
    // The title keeps 30 pixels clear at each side and gets at most 24 in height; a box of 60 or
    // less leaves it none.
    g.drawText (title,
        juce::Rectangle<int> (bounds.getX() + 30, bounds.getY() + 15, juce::jmax (0, bounds.getWidth() - 60),
            juce::jmin (24, juce::jmax (0, bounds.getHeight() - 60))),
        juce::Justification::centredLeft, true);
}

juce::Rectangle<int> GUI_SettingsFrame::getSectionContentArea (juce::Rectangle<int> bounds)
{
    // Insets of 30 left, right and bottom and 54 at the top, hence the 84 off the height. The
    // sections add the same 84 when they work out their own height.
    return { bounds.getX() + 30, bounds.getY() + 54, juce::jmax (0, bounds.getWidth() - 60), juce::jmax (0, bounds.getHeight() - 84) };
}

void GUI_SettingsFrame::layoutFolderRow (juce::Rectangle<int> row, juce::Label& title, juce::Label& path, juce::Button& move,
    juce::Button& useDefault)
{
    constexpr int labelHeight = 17, buttonWidth = 87, buttonHeight = 26, buttonSpacing = 102;

    const auto right = row.getRight();
    const auto titleBounds = row.removeFromTop (juce::jmin (row.getHeight(), labelHeight));
    title.setBounds (titleBounds);
    path.setBounds (row.removeFromBottom (juce::jmin (labelHeight, row.getHeight())));

    // Centred on the strip left between the two labels.
    const auto buttonY = titleBounds.getBottom() + (row.getHeight() - buttonHeight) / 2;
    // In a row 35 high the labels leave a strip of 1 pixel, so the buttons start at 17 + (1 - 26)
    // / 2 = 5 and reach past the strip on both sides. They keep to the right edge, beside the
    // text.
    move.setBounds (right - buttonWidth, buttonY, buttonWidth, buttonHeight);
    // A shift of 102 with buttons 87 wide leaves 15 pixels between the two.
    useDefault.setBounds (move.getBounds().translated (-buttonSpacing, 0));
}

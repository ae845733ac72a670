/*
 * Builds a control for each id in kDetail once, up front, then navigates by showing, hiding and
 * placing those controls instead of creating new ones. A changed selection of module, submodule or
 * group goes through rebuildNavigation, which replaces the navigator buttons, gathers the front
 * parameters for the context box, sets visibility, lays out and repaints. The layout places just
 * the visible controls, so visibility has to be settled before positions are computed. paint draws
 * into the rectangles stored by the last resized. Leaving the page records which control had the
 * focus, and restoreFocusOwner uses that record on the way back.
 */
#include "editor/DetailSurface.h"

#include "editor/OsmerinLookAndFeel.h"
#include "processor/PluginProcessor.h"

#include <cmath>
#include <set>
#include <utility>

using namespace osmerin::production;

namespace
{
constexpr juce::uint32 kContentFill = 0xff24272d;
constexpr juce::uint32 kContextFill = 0xff181a1f;

// Searches by text. A name that matches no module yields 0, the same result as the first module,
// so a misspelt row in kDetail would show up there rather than fail.
int moduleIndexOf(const char* moduleName)
{
    for (int i = 0; i < kNumModules; ++i)
        if (juce::String(kModules[i]) == moduleName)
            return i;
    return 0;
}

// Picks the widget kind from the end of the id, with a case-sensitive match. An id such as
// lfo1Rate becomes linear, while lfo1Division ends in none of the suffixes and becomes rotary. The
// name of a new parameter therefore decides how it looks here.
ControlKind kindFor(const juce::String& id)
{
    static const char* const linearSuffixes[] = { "Attack", "Decay", "Release", "Sustain",
                                                  "Rate",   "Depth", "Level",   "Phase",
                                                  "Bias",   "Symmetry", "Pan",  "Tilt" };
    for (const auto* suffix : linearSuffixes)
        if (id.endsWith(suffix))
            return ControlKind::linear;
    return ControlKind::rotary;
}

// The live value compared as the nearest integer, ties to even.
int roundedLiveValue(float value)
{
    // Rounding rather than truncating matters because a value converted from the 0 to 1 range may
    // come back as 1.9999, which must still count as 2.
    return static_cast<int>(std::nearbyint(value));
}

// Shortens the first id against each id in turn until only the shared start is left: lfo1Rate and
// lfo1Depth give lfo1. A single id is returned whole, and ids with nothing in common give an empty
// string.
juce::String commonPrefix(const juce::StringArray& ids)
{
    if (ids.isEmpty())
        return {};
    juce::String prefix = ids[0];
    for (const auto& id : ids)
    {
        int n = 0;
        const int limit = juce::jmin(prefix.length(), id.length());
        while (n < limit && prefix[n] == id[n])
            ++n;
        prefix = prefix.substring(0, n);
    }
    return prefix;
}
} // namespace

DetailSurface::DetailSurface(OsmerinProcessor& owner, std::function<void()> returnToFront,
                             std::function<void()> openBack)
    : processor(owner), onReturnToFront(std::move(returnToFront)), onOpenBack(std::move(openBack))
{
    // paint fills only the navigation, content and context areas, so the margins and the top rows
    // have to let the parent show through.
    setOpaque(false);
    setTitle("Osmerin Detail");
    setDescription("Selected-module workspace carrying 246 of the 400 automatable parameters");
    setFocusContainerType(juce::Component::FocusContainerType::keyboardFocusContainer);
    setWantsKeyboardFocus(false);

    // A set, because the Rate and Division controls with the same stem depend on one mode
    // parameter, which needs a single watcher.
    std::set<juce::String> conditionIds;
    entries.reserve(kNumDetailControls);
    for (const auto& row : kDetail)
    {
        for (int k = 0; k < row.count; ++k)
        {
            const juce::String id(row.ids[k]);
            Entry entry;
            entry.module = moduleIndexOf(row.module);
            entry.submodule = row.submodule;
            entry.group = row.group;
            entry.kind = kindFor(id);

            // Rate and Division exclude each other. lfo1Division gives the stem lfo1 and the
            // condition lfo1Mode, and shows while that rounds to 2; lfo1Rate has the same
            // condition but shows at the other values.
            if (id.startsWith("lfo") && (id.endsWith("Rate") || id.endsWith("Division")))
            {
                const bool division = id.endsWith("Division");
                const juce::String suffix = division ? "Division" : "Rate";
                entry.conditionParam = id.substring(0, id.lastIndexOf(suffix)) + "Mode";
                entry.conditionValue = 2;
                entry.showWhenEqual = division;
                // Stays null when no such parameter exists, and applyVisibility then treats the
                // control as unconditional.
                entry.condition = processor.parameters.getParameter(entry.conditionParam);
                conditionIds.insert(entry.conditionParam);
            }

            auto* parameter = processor.parameters.getParameter(id);
            // An id unknown to the parameter tree still gets an entry, with the bare id as its
            // caption.
            const juce::String caption = parameter != nullptr ? parameter->getName(64) : id;
            entry.control = std::make_unique<ParameterControl>(processor, id, caption, entry.kind,
                                                               juce::Colour(kContentFill),
                                                               juce::Colour(OsmerinLookAndFeel::Palette::text));
            entry.control->setVisible(true);
            // addChildComponent leaves the visible flag alone. Controls start out visible, and the
            // selectModule call at the end of the constructor hides those outside the first
            // selection.
            addChildComponent(*entry.control);
            entries.push_back(std::move(entry));
        }
    }

    // The callbacks ignore the value they are handed, as applyVisibility reads the parameter
    // itself. The resized call then closes the hole left by a hidden control or makes room for one
    // that appears.
    for (const auto& id : conditionIds)
        if (auto* parameter = processor.parameters.getParameter(id))
            conditionWatchers.push_back(std::make_unique<juce::ParameterAttachment>(
                *parameter,
                [this](float)
                {
                    applyVisibility();
                    resized();
                },
                nullptr));

    for (int i = 0; i < kNumModules; ++i)
    {
        auto button = std::make_unique<juce::TextButton>(kModules[i]);
        button->setButtonText(kModules[i]);
        button->setTitle(juce::String(kModules[i]) + " module");
        button->setDescription("Select this module for detail editing");
        button->setWantsKeyboardFocus(true);
        button->setClickingTogglesState(false);
        // The index is captured by value because i is gone by the time of a click. The same number
        // indexes kModules, moduleButtons and kPanels.
        button->onClick = [this, i] { selectModule(i); };
        addAndMakeVisible(*button);
        moduleButtons[(size_t) i] = std::move(button);
    }

    returnButton = std::make_unique<juce::TextButton>();
    returnButton->setButtonText("RETURN TO FRONT");
    returnButton->setTitle("Return to Front");
    returnButton->setDescription("Leave detail editing and show the six front panels");
    returnButton->setWantsKeyboardFocus(true);
    returnButton->onClick = [this] { leavePage(onReturnToFront); };
    addAndMakeVisible(*returnButton);

    openBackButton = std::make_unique<juce::TextButton>();
    openBackButton->setButtonText("OPEN BACK / 24 ROUTES");
    openBackButton->setTitle("Open Back");
    openBackButton->setDescription("Show the 24-slot modulation matrix");
    openBackButton->setWantsKeyboardFocus(true);
    openBackButton->onClick = [this] { leavePage(onOpenBack); };
    addAndMakeVisible(*openBackButton);

    // Has to come last: it ends in rebuildNavigation, which walks the entries and, once the
    // component has a size, positions the buttons made above.
    selectModule(0);
}

// Members are destroyed in reverse order of declaration, so the watchers detach before the entries
// that their callbacks walk through are gone.
DetailSurface::~DetailSurface() = default;

// Names come back in the order of their first row in kDetail, without repeats when a submodule has
// several rows. That order is also the button order, and the first name is the fallback selection.
juce::StringArray DetailSurface::submodulesFor(int module) const
{
    juce::StringArray names;
    for (const auto& row : kDetail)
        if (moduleIndexOf(row.module) == module)
            names.addIfNotAlreadyThere(row.submodule);
    return names;
}

// Looks the submodule up by name alone, without its module, and applyVisibility does the same.
// Submodule names therefore have to be unique across modules, or the groups of both would be
// merged.
juce::StringArray DetailSurface::groupsFor(const juce::String& submodule) const
{
    juce::StringArray names;
    for (const auto& row : kDetail)
        if (submodule == row.submodule)
            names.addIfNotAlreadyThere(row.group);
    return names;
}

// Keeps as much of the selection as still applies. A submodule that belongs to the module stays,
// otherwise the module's first one is taken. The group is then checked against the resulting
// submodule, which is why the submodule is settled first. An index out of range is ignored.
void DetailSurface::selectModule(int module)
{
    if (module < 0 || module >= kNumModules)
        return;

    selectedModule = module;
    const auto submodules = submodulesFor(module);
    if (! submodules.contains(selectedSubmodule))
        selectedSubmodule = submodules.isEmpty() ? juce::String() : submodules[0];

    const auto groups = groupsFor(selectedSubmodule);
    if (! groups.contains(selectedGroup))
        selectedGroup = groups.isEmpty() ? juce::String() : groups[0];

    rebuildNavigation();
}

// The module follows from the first row that carries the name, and an unknown name changes
// nothing. A group stays selected if the new submodule has one of the same name.
void DetailSurface::clickSubmodule(const juce::String& name)
{
    for (const auto& row : kDetail)
    {
        if (name != row.submodule)
            continue;
        selectedModule = moduleIndexOf(row.module);
        // name refers to the string held by the clicked button's handler. It remains valid through
        // rebuildNavigation because that button is retired there, not deleted.
        selectedSubmodule = name;
        const auto groups = groupsFor(name);
        if (! groups.contains(selectedGroup))
            selectedGroup = groups.isEmpty() ? juce::String() : groups[0];
        rebuildNavigation();
        return;
    }
}

// A name that is no group of the current submodule is ignored, so a click cannot select a group
// that has no controls to show.
void DetailSurface::clickGroup(const juce::String& name)
{
    const auto groups = groupsFor(selectedSubmodule);
    if (groups.isEmpty() || ! groups.contains(name))
        return;
    selectedGroup = name;
    rebuildNavigation();
}

void DetailSurface::rebuildNavigation()
{
    // The old buttons may include the one whose click handler is running, so
    // they are only retired here; a focused one hands its focus on to its
    // successor of the same name.
    juce::String focusedSubmodule, focusedGroup;
    // Submodule buttons are created with a component name and group buttons without one, so the
    // former are recognised by name and the latter by their text.
    for (auto& button : submoduleButtons)
        if (button->hasKeyboardFocus(false))
            focusedSubmodule = button->getName();
    for (auto& button : groupButtons)
        if (button->hasKeyboardFocus(false))
            focusedGroup = button->getButtonText();

    std::vector<std::unique_ptr<juce::TextButton>> oldButtons;
    for (auto* list : { &submoduleButtons, &groupButtons })
    {
        for (auto it = list->rbegin(); it != list->rend(); ++it)
            oldButtons.push_back(std::move(*it));
        // Drops the null pointers left by the moves, since layoutButtonGrid dereferences every
        // element.
        list->clear();
    }

    for (const auto& name : submodulesFor(selectedModule))
    {
        auto button = std::make_unique<juce::TextButton>(name);
        button->setButtonText(name);
        button->setTitle(name + " submodule");
        button->setDescription("Select this submodule");
        button->setWantsKeyboardFocus(true);
        button->onClick = [this, name] { clickSubmodule(name); };
        addAndMakeVisible(*button);
        submoduleButtons.push_back(std::move(button));
    }

    for (const auto& name : groupsFor(selectedSubmodule))
    {
        auto button = std::make_unique<juce::TextButton>();
        button->setButtonText(name);
        button->setTitle(name + " group");
        button->setDescription("Select this semantic group");
        button->setWantsKeyboardFocus(true);
        button->onClick = [this, name] { clickGroup(name); };
        addAndMakeVisible(*button);
        groupButtons.push_back(std::move(button));
    }

    // The successor takes the focus while the old button is still a child, so removing the old one
    // below does not disturb the focus.
    for (auto& button : submoduleButtons)
        if (focusedSubmodule.isNotEmpty() && button->getName() == focusedSubmodule)
            button->grabKeyboardFocus();
    for (auto& button : groupButtons)
        if (focusedGroup.isNotEmpty() && button->getButtonText() == focusedGroup)
            button->grabKeyboardFocus();

    if (! oldButtons.empty())
    {
        // A non-empty list means that a cleanup message is already queued, and that message will
        // also delete whatever is added now. Several rebuilds in a row thus post just one. The
        // flag has to be read before the loop adds to the list.
        const bool cleanupPending = ! retiredButtons.empty();
        for (auto& button : oldButtons)
        {
            removeChildComponent(button.get());
            retiredButtons.push_back(std::move(button));
        }
        if (! cleanupPending)
            juce::MessageManager::callAsync([safeThis = juce::Component::SafePointer<DetailSurface>(this)]
                                            {
                                                // The safe pointer is null if the surface was
                                                // destroyed before the message arrived; the buttons
                                                // then went with it.
                                                if (safeThis != nullptr)
                                                    safeThis->retiredButtons.clear();
                                            });
    }

    // Visibility is applied here as well as in resized, because resized returns early while the
    // component has no size. The repaint is needed for the titles and the context text, which can
    // change without any bounds changing.
    collectContextParameters();
    applyVisibility();
    resized();
    repaint();
}

// The two comparisons work as an exclusive or. With the mode at 2, "differs" is false: false !=
// true shows Division, and false != false hides Rate. With the mode at 1, "differs" is true, and
// both results flip. The condition is looked at only for controls of the selected submodule and
// group.
void DetailSurface::applyVisibility() const
{
    for (const auto& entry : entries)
    {
        bool visible = entry.submodule == selectedSubmodule && entry.group == selectedGroup;
        // The parameter's own value, not the tree's raw copy: a watcher on
        // the message thread runs before the tree has updated that copy.
        if (auto* condition = entry.condition; visible && condition != nullptr)
            visible = (roundedLiveValue(condition->convertFrom0to1(condition->getValue())) != entry.conditionValue)
                      != entry.showWhenEqual;
        entry.control->setVisible(visible);
    }
}

// The id is recorded before the callback runs, because the callback may hide this page and so take
// the focus away from the widget. The focus test includes the widget's children. When no widget
// has the focus, the earlier id is kept.
void DetailSurface::leavePage(const std::function<void()>& callback)
{
    for (const auto& entry : entries)
    {
        auto* widget = entry.control->widget.get();
        if (widget != nullptr && widget->hasKeyboardFocus(true))
        {
            focusOwnerId = entry.control->parameterId;
            break;
        }
    }

    if (callback)
        callback();
}

// Call this once the page is on screen and its module is selected: the entry's module is compared
// with selectedModule, and a widget that is not showing gets no focus.
void DetailSurface::restoreFocusOwner()
{
    if (focusOwnerId.isEmpty())
        return;

    // Used once: a later visit shows the selection the user made, and a
    // control of another module never overrides the module asked for.
    const juce::String id = std::exchange(focusOwnerId, juce::String());
    for (const auto& entry : entries)
    {
        if (entry.control->parameterId != id)
            continue;
        if (entry.module != selectedModule)
            return;

        selectedSubmodule = entry.submodule;
        selectedGroup = entry.group;
        // Shows and places the control before the focus is requested. A control whose condition no
        // longer holds stays hidden, such as lfo1Rate after lfo1Mode moved to 2; the selection is
        // then restored without the focus.
        rebuildNavigation();

        if (auto* widget = entry.control->widget.get(); widget != nullptr && widget->isShowing())
            widget->grabKeyboardFocus();
        return;
    }
}

// Uses the fewest columns, up to three, whose rows can be at least 34 pixels high, and returns the
// area left below the buttons. With 5 buttons and a height of 120, one column needs 170 and two
// need 34 * 3 = 102, so there are two columns and three rows. Each row gets 120 / 3 = 40 pixels,
// under a preferred 42.
juce::Rectangle<int> DetailSurface::layoutButtonGrid(
    int preferredRowHeight, const std::vector<std::unique_ptr<juce::TextButton>>& buttons,
    juce::Rectangle<int> area)
{
    const int n = static_cast<int>(buttons.size());
    // Without buttons the row count would be 0, and the division by it below would fail.
    if (n == 0)
        return area;

    const int h = area.getHeight();
    const int columns = 34 * n <= h ? 1 : 34 * ((n + 1) / 2) <= h ? 2 : 3;
    const int rows = (n + columns - 1) / columns;
    const int rowHeight = juce::jmin(preferredRowHeight, juce::jmax(34, h / rows));
    const int columnWidth = area.getWidth() / columns;

    for (int i = 0; i < n; ++i)
        buttons[(size_t) i]->setBounds(area.getX() + (i % columns) * columnWidth + 1,
                                       area.getY() + (i / columns) * rowHeight + 1,
                                       columnWidth - 2, rowHeight - 2);

    // At the 34-pixel minimum even three columns may need more than h, so the amount taken is
    // capped at the height there is.
    area.removeFromTop(juce::jmin(h, rowHeight * rows));
    return area;
}

void DetailSurface::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    if (w < 1 || h < 1)
        return;

    // Controls are placed by their visible flag further down, so it is brought up to date first.
    applyVisibility();

    const bool full = ! isCompact();
    auto outer = getLocalBounds().reduced(full ? 20 : 12, full ? 16 : 10);
    const int iw = outer.getWidth();

    auto strip = outer.removeFromTop(full ? 42 : 38);
    {
        const int bw = juce::jmin(iw, full ? 210 : 168);
        const int bh = juce::jmax(32, strip.getHeight() - 6);
        auto slot = strip.removeFromLeft(bw);
        returnButton->setBounds(slot.getX(), slot.getY() + (strip.getHeight() - bh) / 2, bw, bh);
        strip.removeFromLeft(10);
        breadcrumbArea = strip;
    }

    outer.removeFromTop(full ? 8 : 6);
    const auto moduleRow = outer.removeFromTop(full ? 46 : 40);
    {
        // The row has five gaps of 5 pixels between six buttons, so these constants have to change
        // together with kNumModules. An inner width of 1240 gives (1240 - 25) / 6 = 202 per
        // button, with the 3 pixels left over staying free at the right.
        const int bw = (iw - 25) / 6;
        for (int i = 0; i < kNumModules; ++i)
            moduleButtons[(size_t) i]->setBounds(outer.getX() + i * (bw + 5), moduleRow.getY(), bw,
                                                 moduleRow.getHeight());
    }

    outer.removeFromTop(full ? 10 : 6);
    auto body = outer;
    navigationArea = body.removeFromLeft(juce::jmin(iw, full ? 268 : 200));
    body.removeFromLeft(full ? 12 : 8);
    contentArea = body;

    auto navigation = navigationArea.reduced(8);
    navigationTitleArea = navigation.removeFromTop(full ? 30 : 24);
    navigation.removeFromTop(6);
    // Submodules take what they need from the top, and the groups are fitted into the height that
    // is returned, which may push them into more columns.
    navigation = layoutButtonGrid(full ? 42 : 38, submoduleButtons, navigation);
    navigation.removeFromTop(full ? 12 : 8);
    layoutButtonGrid(full ? 42 : 38, groupButtons, navigation);

    auto content = contentArea.reduced(full ? 14 : 10);
    auto titleRow = content.removeFromTop(full ? 44 : 40);
    {
        const int bw = juce::jmin(titleRow.getWidth(), full ? 218 : 176);
        const int bh = juce::jmax(32, titleRow.getHeight() - 6);
        // The button is cut off first, so the title gets only the space that remains and does not
        // run beneath it.
        auto slot = titleRow.removeFromRight(bw);
        openBackButton->setBounds(slot.getX(), slot.getY() + (slot.getHeight() - bh) / 2, bw, bh);
        titleRow.removeFromRight(10);
        contentTitleArea = titleRow;
    }

    content.removeFromTop(full ? 10 : 6);
    contextArea = content.removeFromTop(full ? 62 : 52);
    content.removeFromTop(full ? 12 : 8);
    const auto grid = content;

    std::vector<ParameterControl*> visible;
    for (const auto& entry : entries)
        if (entry.control->isVisible())
            visible.push_back(entry.control.get());
    // The areas that paint needs are set by now. Stopping here avoids a division by zero rows.
    if (visible.empty())
        return;

    const int columns = full ? 4 : 3;
    const int gap = full ? 8 : 6;
    const int count = static_cast<int>(visible.size());
    const int rows = (count + columns - 1) / columns;
    const int cellWidth = (grid.getWidth() - (columns - 1) * gap) / columns;
    // The cap keeps a small group from being stretched. Six controls in a full-size grid of 900 by
    // 400 make (6 + 3) / 4 = 2 rows, a cell width of (900 - 24) / 4 = 219 and a height of min(150,
    // 196) = 150.
    const int cellHeight = juce::jmin(full ? 150 : 128, (grid.getHeight() - (rows - 1) * gap) / rows);
    const float fontSize = full ? 16.0f : 15.0f;

    for (int i = 0; i < count; ++i)
    {
        auto* control = visible[(size_t) i];
        control->setLabelFontSize(fontSize);
        control->setBounds(grid.getX() + (i % columns) * (cellWidth + gap),
                           grid.getY() + (i / columns) * (cellHeight + gap), cellWidth, cellHeight);
    }
}

// Finds the front parameters related to the submodule by the start of their ids, taken from what
// its detail ids share. ENV 1 uses a fixed prefix instead. For OUTPUT, or when the shared start
// has at most two characters, the prefix stays empty.
void DetailSurface::collectContextParameters()
{
    juce::StringArray ids;
    for (const auto& entry : entries)
        if (entry.submodule == selectedSubmodule)
            ids.add(entry.control->parameterId);

    juce::String prefix;
    if (selectedSubmodule == "ENV 1")
        prefix = "amp";
    else if (selectedSubmodule != "OUTPUT")
    {
        const auto common = commonPrefix(ids);
        if (common.length() > 2)
            prefix = common;
    }

    contextParameters.clear();
    for (const auto& row : kFront)
    {
        // Panel numbers in kFront and module indexes are one numbering. An empty prefix matches
        // any id, so the whole panel is listed.
        if (row.panel != selectedModule || ! juce::String(row.id).startsWith(prefix))
            continue;
        if (auto* parameter = processor.parameters.getParameter(row.id))
            contextParameters.push_back(parameter);
    }
}

juce::String DetailSurface::buildContextText() const
{
    juce::StringArray items;
    for (auto* parameter : contextParameters)
        items.add(parameter->getName(24).toUpperCase() + " " + parameter->getCurrentValueAsText());
    // The separator has bytes outside ASCII, so it has to be marked as UTF-8; juce::String expects
    // a plain char pointer to hold ASCII.
    return items.joinIntoString(juce::String(juce::CharPointer_UTF8("   \xc2\xb7   ")));
}

juce::String DetailSurface::getBreadcrumbText() const
{
    return "FRONT / " + juce::String(kModules[selectedModule]) + " / " + selectedSubmodule + " / " + selectedGroup;
}

void DetailSurface::paint(juce::Graphics& g)
{
    const bool full = ! isCompact();
    const float monoSize = full ? 16.0f : 15.0f;
    const juce::Colour text(OsmerinLookAndFeel::Palette::text);
    const juce::Colour muted(OsmerinLookAndFeel::Palette::muted);

    g.setColour(muted);
    g.setFont(OsmerinLookAndFeel::monoFont(monoSize, true));
    // The minimum scale of 1.0 means that a long path is cut short rather than squeezed.
    g.drawFittedText(getBreadcrumbText(), breadcrumbArea, juce::Justification::centredLeft, 1, 1.0f);

    const auto& panel = kPanels[selectedModule];
    g.setColour(panel.accent);
    g.fillRect(navigationArea);
    g.setColour(panel.ink);
    g.setFont(OsmerinLookAndFeel::labelFont(full ? 24.0f : 18.0f, true));
    g.drawFittedText(juce::String(panel.number) + "  " + panel.title, navigationTitleArea,
                     juce::Justification::centredLeft, 1);

    g.setColour(juce::Colour(kContentFill));
    g.fillRect(contentArea);
    g.setColour(text);
    g.setFont(OsmerinLookAndFeel::labelFont(full ? 30.0f : 24.0f, true));
    g.drawFittedText(selectedSubmodule + "  /  " + selectedGroup, contentTitleArea,
                     juce::Justification::centredLeft, 1);

    // The half-pixel inset below puts the 1-pixel outline on whole pixels, and the clamps keep an
    // empty box from getting a negative size.
    const auto box = contextArea.toFloat();
    g.setColour(juce::Colour(kContextFill));
    g.fillRoundedRectangle(box, 4.0f);
    g.setColour(juce::Colour(OsmerinLookAndFeel::Palette::line));
    g.drawRoundedRectangle(box.getX() + 0.5f, box.getY() + 0.5f, juce::jmax(0.0f, box.getWidth() - 1.0f),
                           juce::jmax(0.0f, box.getHeight() - 1.0f), 4.0f, 1.0f);

    auto inner = contextArea.reduced(10, 5);
    // In full size the heading takes 16 + 3 = 19 of the 62 - 10 = 52 inner pixels, which leaves 33
    // for the two lines of values.
    const auto heading = inner.removeFromTop(juce::jmin(inner.getHeight(), static_cast<int>(monoSize) + 3));
    g.setColour(muted);
    g.setFont(OsmerinLookAndFeel::monoFont(monoSize, true));
    g.drawText("FRONT / READ-ONLY CONTEXT", heading, juce::Justification::centredLeft, true);

    auto context = buildContextText();
    if (context.isEmpty())
        context = "NO FRONT CONTEXT FOR THIS SUBMODULE";
    g.setColour(text);
    g.drawFittedText(context, inner, juce::Justification::centredLeft, 2);
}

/*
 * Keeps the front page as a flat list of cells, each owning one control together with its panel,
 * kind and condition, beside per-panel rectangles and detail buttons. Because a cell stores both
 * the condition parameter and the value it must have, visibility can be settled cell by cell.
 * Requests to open a detail page leave through a callback, and const getters expose the cells and
 * rectangles.
 */
#pragma once

#include "editor/LayoutTables.h"
#include "editor/ParameterControl.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class OsmerinProcessor;

// Page 0: the signal-path front panel, six coloured panels of controls read
// from kFront and kPanels.  Mode-dependent controls follow their condition
// parameters; each panel's DETAIL button opens that module's detail page.
class FrontSurface : public juce::Component
{
public:
    struct Cell
    {
        std::unique_ptr<ParameterControl> control;
        int panel = 0;
        const char* conditionParam = nullptr;
        juce::RangedAudioParameter* condition = nullptr; // found once, from conditionParam
        int conditionValue = -1;
        osmerin::production::ControlKind kind = osmerin::production::ControlKind::rotary;
        bool visible = true;
    };

    struct PanelAreas
    {
        juce::Rectangle<int> bounds, header, numberArea, titleArea, body;
    };

    // The editor's callback takes a negative index to mean "open the detail page and keep its
    // current module".
    FrontSurface(OsmerinProcessor& processor, std::function<void(int)> onOpenDetail);
    ~FrontSurface() override;

    void refreshConditionalVisibility();
    void layoutPanel(int panel, juce::Rectangle<int> bounds);

    void paint(juce::Graphics& g) override;
    void resized() override;

    const std::vector<Cell>& getCells() const { return cells; }
    // Not range-checked: panel must be 0 to kNumPanels - 1.
    const PanelAreas& getPanelAreas(int panel) const { return panelAreas[panel]; }
    juce::TextButton* getDetailButton(int panel) const { return detailButtons[(size_t) panel].get(); }

private:
    // Exactly 1280 counts as full width.
    bool isCompact() const { return getWidth() < 1280; }

    OsmerinProcessor& processor;
    std::function<void(int)> onOpenDetail;
    std::vector<Cell> cells;
    PanelAreas panelAreas[osmerin::production::kNumPanels];
    std::array<std::unique_ptr<juce::TextButton>, osmerin::production::kNumPanels> detailButtons;
    std::vector<std::unique_ptr<juce::ParameterAttachment>> conditionWatchers;
    bool refreshing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FrontSurface)
};

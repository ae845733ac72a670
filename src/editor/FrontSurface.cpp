/*
 * Shows the kFront controls on coloured panels, in one row of six or, in the compact layout, in
 * two rows of three. The constructor builds the controls once, and watchers on the condition
 * parameters call refreshConditionalVisibility, which updates the visible flag of each cell and
 * lays out again when one has changed. resized splits the surface into panels, and layoutPanel
 * divides each into a header and a grid of its visible cells. The rectangles it stores in
 * panelAreas are what paint draws into, so painting depends on a layout having run.
 */
#include "editor/FrontSurface.h"

#include "editor/OsmerinLookAndFeel.h"
#include "processor/PluginProcessor.h"

#include <cmath>
#include <set>
#include <string>

using namespace osmerin::production;

namespace
{
struct FrontMetrics
{
    // The two constants below fill these fields by position, so a field that is added or moved has
    // to be matched in both lists.
    int outerMargin, panelGap, innerMargin, headerHeight, band, titleOffset;
    int detailMinWidth, detailMaxWidth, detailAllowance, detailHeight, gridGap;
    float captionSize, titleSize;
};

constexpr FrontMetrics kFullMetrics { 16, 8, 8, 74, 38, 44, 56, 112, 44, 34, 6, 16.0f, 24.0f };
constexpr FrontMetrics kCompactMetrics { 10, 5, 5, 64, 34, 40, 56, 96, 34, 32, 4, 15.0f, 18.0f };
constexpr int kRowGap = 8;
constexpr int kHeaderGridGap = 6;
constexpr juce::uint32 kSeparator = 0xfff3e4c8;
} // namespace

FrontSurface::FrontSurface(OsmerinProcessor& owner, std::function<void(int)> openDetail)
    : processor(owner), onOpenDetail(std::move(openDetail))
{
    setOpaque(false);
    setTitle("Osmerin Front");
    setDescription("Signal-path front panel carrying 81 of the 400 automatable parameters");
    setFocusContainerType(juce::Component::FocusContainerType::keyboardFocusContainer);

    // Holds strings rather than pointers so that equal ids compare equal, and cells with the same
    // condition share one watcher.
    std::set<std::string> conditionIds;
    cells.reserve(kNumFrontControls);
    for (const auto& row : kFront)
    {
        const auto& panel = kPanels[row.panel];
        Cell cell;
        cell.control = std::make_unique<ParameterControl>(processor, row.id, row.label, row.kind,
                                                          panel.accent, panel.ink);
        addAndMakeVisible(*cell.control);
        cell.panel = row.panel;
        cell.conditionParam = row.conditionParam;
        // A lookup that finds nothing gives null, which refreshConditionalVisibility treats as no
        // condition.
        if (row.conditionParam != nullptr)
            cell.condition = processor.parameters.getParameter(row.conditionParam);
        cell.conditionValue = row.conditionValue;
        cell.kind = row.kind;
        cells.push_back(std::move(cell));
        if (row.conditionParam != nullptr)
            conditionIds.insert(row.conditionParam);
    }

    for (const auto& id : conditionIds)
        if (auto* parameter = processor.parameters.getParameter(id))
            conditionWatchers.push_back(std::make_unique<juce::ParameterAttachment>(
                *parameter, [this](float) { refreshConditionalVisibility(); }, nullptr));

    for (int i = 0; i < kNumPanels; ++i)
    {
        auto button = std::make_unique<juce::TextButton>("DETAIL");
        button->setButtonText(juce::String("DETAIL ") + juce::String(juce::CharPointer_UTF8("\xe2\x86\x92")));
        button->setTitle(juce::String(kPanels[i].title) + " detail");
        button->setDescription("Open the full-canvas detail workspace for this module");
        button->setWantsKeyboardFocus(true);
        button->onClick = [this, i]
        {
            // Calling an empty std::function would throw, so a surface built without a callback
            // just ignores the click.
            if (onOpenDetail)
                onOpenDetail(i);
        };
        addAndMakeVisible(*button);
        detailButtons[(size_t) i] = std::move(button);
    }

    // Hides the cells whose condition does not hold at the start, since the watchers report only
    // later changes.
    refreshConditionalVisibility();
}

FrontSurface::~FrontSurface() = default;

void FrontSurface::refreshConditionalVisibility()
{
    // The layout started below could lead back here; such a nested call returns at once and leaves
    // the pass under way to finish.
    if (refreshing)
        return;
    refreshing = true;

    bool changed = false;
    for (auto& cell : cells)
    {
        // A cell without a condition stays visible. The others show only while the parameter,
        // rounded to the nearest integer, equals conditionValue, so 1.9999 counts as 2.
        bool visible = true;
        // The parameter's own value, not the tree's raw copy: a watcher on
        // the message thread runs before the tree has updated that copy.
        if (auto* condition = cell.condition)
            visible = juce::roundToInt(condition->convertFrom0to1(condition->getValue())) == cell.conditionValue;

        if (visible != cell.visible)
        {
            cell.visible = visible;
            changed = true;
        }
        cell.control->setVisible(visible);
    }

    // Visible cells close up without holes, so one change moves others in the same panel. The
    // flags are all written by now, and layoutPanel reads them.
    if (changed)
        resized();
    refreshing = false;
}

void FrontSurface::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    if (w <= 0 || h <= 0)
        return;

    const bool compact = isCompact();
    const auto& m = compact ? kCompactMetrics : kFullMetrics;
    const int margin = m.outerMargin;
    const int usableW = juce::jmax(0, w - 2 * margin);
    const int usableH = juce::jmax(0, h - 2 * margin);
    const auto width = [](float fraction, float base) { return juce::roundToInt(fraction * base); };

    juce::Rectangle<int> bounds[kNumPanels];
    if (! compact)
    {
        // The 40 is the five panel gaps of 8. The last panel takes what is left, which absorbs the
        // rounding of the others. With usableW at 1400 the base is 1360, the first five get 381,
        // 177, 245, 163 and 272, and the sixth gets 1400 - 1238 - 40 = 122.
        const float base = static_cast<float>(usableW - 40);
        const float fractions[5] = { 0.28f, 0.13f, 0.18f, 0.12f, 0.20f };
        int x = margin;
        for (int p = 0; p < 5; ++p)
        {
            bounds[p] = { x, margin, width(fractions[p], base), usableH };
            x = bounds[p].getRight() + m.panelGap;
        }
        bounds[5] = { x, margin, margin + usableW - x, usableH };
    }
    else
    {
        const int rowHeight = (usableH - kRowGap) / 2;
        // The 10 is the two gaps of 5 in each row. As in the wide layout, the last panel of a row
        // ends exactly at the right margin.
        const float base = static_cast<float>(usableW - 10);
        const int secondRowY = margin + rowHeight + kRowGap;

        bounds[0] = { margin, margin, width(0.46f, base), rowHeight };
        bounds[1] = { bounds[0].getRight() + m.panelGap, margin, width(0.22f, base), rowHeight };
        const int x2 = bounds[1].getRight() + m.panelGap;
        bounds[2] = { x2, margin, margin + usableW - x2, rowHeight };

        bounds[3] = { margin, secondRowY, width(0.22f, base), rowHeight };
        bounds[4] = { bounds[3].getRight() + m.panelGap, secondRowY, width(0.50f, base), rowHeight };
        const int x5 = bounds[4].getRight() + m.panelGap;
        bounds[5] = { x5, secondRowY, margin + usableW - x5, rowHeight };
    }

    for (int p = 0; p < kNumPanels; ++p)
        layoutPanel(p, bounds[p]);
}

void FrontSurface::layoutPanel(int p, juce::Rectangle<int> bounds)
{
    if (p < 0 || p >= kNumPanels)
        return;

    const bool compact = isCompact();
    const auto& m = compact ? kCompactMetrics : kFullMetrics;
    auto& areas = panelAreas[p];
    areas.bounds = bounds;

    const auto inner = bounds.reduced(m.innerMargin);
    // A panel lower than the header height gives all of it to the header, which leaves r at 0 and
    // the body empty.
    areas.header = inner.withHeight(juce::jmin(inner.getHeight(), m.headerHeight));
    const int r = inner.getHeight() - areas.header.getHeight();
    const auto& header = areas.header;

    int t = header.getWidth();
    if (auto* button = detailButtons[(size_t) p].get())
    {
        // The width follows the header within its limits. In the wide layout a 200-pixel header
        // gives 156, cut to 112, and leaves 200 - 112 - 6 = 82 for the number; a 120-pixel header
        // gives 76.
        const int bw = juce::jlimit(m.detailMinWidth, m.detailMaxWidth,
                                    header.getWidth() - m.detailAllowance);
        const int slotWidth = juce::jmin(header.getWidth(), bw);
        const int slotX = header.getRight() - slotWidth;
        // In a header narrower than the minimum button width the slot is smaller than the button,
        // which is then centred on it and overhangs on both sides.
        button->setBounds(slotX + (slotWidth - bw) / 2, header.getY() + (m.band - m.detailHeight) / 2,
                          bw, m.detailHeight);
        t = header.getWidth() - slotWidth;
    }

    areas.numberArea = { header.getX(), header.getY(), juce::jmax(0, t - 6), m.band };
    areas.titleArea = { header.getX(), header.getY() + m.titleOffset, header.getWidth(),
                        juce::jmax(0, header.getHeight() - m.titleOffset) };
    // Limiting the gap to the remaining height keeps the body from getting a negative height.
    const int g = juce::jmin(kHeaderGridGap, r);
    areas.body = { inner.getX(), header.getBottom() + g, inner.getWidth(), r - g };

    std::vector<ParameterControl*> visible;
    for (auto& cell : cells)
        if (cell.panel == p && cell.visible)
            visible.push_back(cell.control.get());
    // The header areas are already stored for paint, and going on would divide by zero rows.
    if (visible.empty())
        return;

    const int cols = juce::jmax(1, (compact ? kCompactColumns : kFullColumns)[p]);
    const int n = static_cast<int>(visible.size());
    const int rows = (n + cols - 1) / cols;
    const int gap = m.gridGap;
    const auto& body = areas.body;
    // Rows share the full body height, with no upper limit. Seven cells in three columns make (7 +
    // 2) / 3 = 3 rows; a body 312 high with gaps of 6 gives (312 - 12) / 3 = 100 each, and the
    // cell at index 4 lands in column 1, 106 pixels down.
    const int ch = (body.getHeight() - (rows - 1) * gap) / rows;
    const int cw = (body.getWidth() - (cols - 1) * gap) / cols;

    for (int k = 0; k < n; ++k)
    {
        auto* control = visible[(size_t) k];
        control->setLabelFontSize(m.captionSize);
        control->setBounds(body.getX() + (k % cols) * (cw + gap), body.getY() + (k / cols) * (ch + gap),
                           cw, ch);
    }
}

void FrontSurface::paint(juce::Graphics& g)
{
    const float s = isCompact() ? kCompactMetrics.titleSize : kFullMetrics.titleSize;
    for (int p = 0; p < kNumPanels; ++p)
    {
        const auto& areas = panelAreas[p];
        // Skips panels that have no area, as before the first layout.
        if (areas.bounds.getWidth() <= 0 || areas.bounds.getHeight() <= 0)
            continue;

        g.setColour(kPanels[p].accent);
        g.fillRect(areas.bounds);

        // Panels 0 and 3 begin the rows of the compact layout and get no separator in either
        // layout. For the others the 2-pixel strip lies in the gap to the left, so it does not
        // cover the neighbour.
        if (p != 0 && p != 3)
        {
            g.setColour(juce::Colour(kSeparator));
            g.fillRect(areas.bounds.getX() - 2, areas.bounds.getY(), 2, areas.bounds.getHeight());
        }

        g.setColour(kPanels[p].ink);
        g.setFont(OsmerinLookAndFeel::monoFont(s, true));
        g.drawText(kPanels[p].number, areas.numberArea, juce::Justification::centredLeft, true);
        g.setFont(OsmerinLookAndFeel::labelFont(s, true));
        g.drawFittedText(kPanels[p].title, areas.titleArea, juce::Justification::centredLeft, 1, 1.0f);
    }
}

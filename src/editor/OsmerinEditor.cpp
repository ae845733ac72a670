/*
 * Runs the editor window: a header with the program and voice selectors above three pages, one of
 * them visible at a time. The constructor fills the selectors, creates the pages with callbacks
 * that lead back to showPage, then sizes the window and shows page 0. showPage changes the page
 * number and visibility, and the painted caption and the Tab order follow from these. A
 * half-second timer brings program changes made elsewhere into the program box without setting off
 * its onChange.
 */
#include "editor/OsmerinEditor.h"

#include "processor/PluginProcessor.h"

#include <algorithm>

namespace
{
// The two sets below fill these fields by position. In both, titleText is 8 less than titleSlot,
// which keeps the title clear of the program box.
struct HeaderMetrics
{
    int height, marginX, marginY, titleSlot, titleText, programWidth, labelWidth, voicesWidth;
    float titleSize, captionSize;
    int captionWidth;
};

constexpr HeaderMetrics kFullHeader { 74, 18, 14, 176, 168, 230, 74, 76, 32.0f, 16.0f, 260 };
constexpr HeaderMetrics kCompactHeader { 62, 12, 10, 128, 120, 180, 62, 66, 26.0f, 15.0f, 200 };
constexpr int kWidgetHeight = 34;
constexpr juce::uint32 kRule = 0xff4b4841;

// The header's Tab order: the two selectors, then the visible page (the back
// page itself, the others' own focusable widgets).  Once inside a page, the
// page's own traverser keeps Tab there.
class HeaderFocusTraverser : public juce::ComponentTraverser
{
public:
    explicit HeaderFocusTraverser(OsmerinEditor& owner) : editor(owner) {}

    juce::Component* getDefaultComponent(juce::Component*) override
    {
        const auto all = order();
        return all.empty() ? nullptr : all.front();
    }

    juce::Component* getNextComponent(juce::Component* current) override { return step(current, 1); }
    juce::Component* getPreviousComponent(juce::Component* current) override { return step(current, -1); }
    std::vector<juce::Component*> getAllComponents(juce::Component*) override { return order(); }

private:
    static bool usable(const juce::Component& c) { return c.isVisible() && c.isEnabled() && c.getWantsKeyboardFocus(); }

    // Rebuilt for every request, so it reflects the page now shown and any widget hidden or
    // disabled since the last one.
    std::vector<juce::Component*> order() const
    {
        std::vector<juce::Component*> all;
        for (auto* c : { static_cast<juce::Component*>(&editor.getProgramBox()),
                         static_cast<juce::Component*>(&editor.getVoicesBox()) })
            if (usable(*c))
                all.push_back(c);

        juce::Component* pages[] = { &editor.getFrontSurface(), &editor.getDetailSurface(), &editor.getBackSurface() };
        for (auto* page : pages)
        {
            if (! page->isVisible())
                continue;
            if (usable(*page))
                all.push_back(page);
            else
                for (auto* c : juce::KeyboardFocusTraverser().getAllComponents(page))
                    all.push_back(c);
        }
        return all;
    }

    // Gives null past either end, without wrapping, and when current is not in the list. With both
    // selectors usable, a step of 1 from the voice box goes from index 1 to 2, the first stop in
    // the page.
    juce::Component* step(juce::Component* current, int direction) const
    {
        const auto all = order();
        const auto it = std::find(all.begin(), all.end(), current);
        if (it == all.end())
            return nullptr;
        const auto index = static_cast<int>(it - all.begin()) + direction;
        return index >= 0 && index < static_cast<int>(all.size()) ? all[(size_t) index] : nullptr;
    }

    OsmerinEditor& editor;
};
} // namespace

OsmerinEditor::OsmerinEditor(OsmerinProcessor& owner)
    : juce::AudioProcessorEditor(owner), processor(owner), tooltipWindow(this, 700)
{
    setOpaque(true);
    setLookAndFeel(&lookAndFeel);
    setFocusContainerType(juce::Component::FocusContainerType::keyboardFocusContainer);

    programBox.setTextWhenNothingSelected("PRESET");
    programBox.setTitle("Factory preset");
    programBox.setDescription("Select an Osmerin factory program");
    programBox.setWantsKeyboardFocus(true);
    // Otherwise turning the wheel over the box could load another program.
    programBox.setScrollWheelEnabled(false);
    // Item ids are the program index + 1, because a ComboBox reserves id 0 for "nothing selected".
    // onChange and the timer convert the same way.
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        programBox.addItem(processor.getProgramName(i), i + 1);
    programBox.setSelectedId(processor.getCurrentProgram() + 1, juce::dontSendNotification);
    programBox.onChange = [this]
    {
        const int id = programBox.getSelectedId();
        if (id > 0)
            processor.setCurrentProgram(id - 1);
    };
    addAndMakeVisible(programBox);

    voicesLabel.setText("VOICES", juce::dontSendNotification);
    voicesLabel.setJustificationType(juce::Justification::centredRight);
    voicesLabel.setColour(juce::Label::textColourId, juce::Colour(OsmerinLookAndFeel::Palette::muted));
    voicesLabel.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(voicesLabel);

    voicesBox.setTitle("Voice ceiling");
    voicesBox.setDescription("Session voice ceiling; not a host-automatable parameter");
    voicesBox.setTooltip("Maximum simultaneous voices. Session-scoped: saved with the session, not "
                         "automatable from the host.");
    voicesBox.setWantsKeyboardFocus(true);
    voicesBox.setScrollWheelEnabled(false);
    // Without this parameter the box stays empty and hidden, and the Tab order skips it.
    if (auto* voices = processor.parameters.getParameter("voices"))
    {
        const auto& range = voices->getNormalisableRange();
        const int start = static_cast<int>(range.start);
        const int end = static_cast<int>(range.end);
        // The list must be complete before the attachment is made, since that maps the parameter's
        // place in its range to an item index. With a start of 4, value 6 gets id 3.
        for (int v = start; v <= end; ++v)
            voicesBox.addItem(juce::String(v), v - start + 1);
        addAndMakeVisible(voicesBox);
        voicesAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(
            processor.parameters, "voices", voicesBox);
    }

    // The callback reaches detailSurface through this when it runs, so it must not be called
    // before the next statement has created that page.
    frontSurface = std::make_unique<FrontSurface>(processor,
                                                  [this](int module)
                                                  {
                                                      // A negative module leaves the detail page on the
                                                      // module it had.
                                                      if (module >= 0)
                                                          detailSurface->selectModule(module);
                                                      showPage(1);
                                                      detailSurface->restoreFocusOwner();
                                                  });
    detailSurface = std::make_unique<DetailSurface>(
        processor, [this] { showPage(0); },
        [this]
        {
            // The page is shown first because a component that is not showing can't take the
            // keyboard focus.
            showPage(2);
            backSurface->grabKeyboardFocus();
        });
    backSurface = std::make_unique<BackSurface>(processor,
                                                [this]
                                                {
                                                    showPage(1);
                                                    detailSurface->restoreFocusOwner();
                                                });
    // Added without being made visible; showPage decides which page shows.
    addChildComponent(*frontSurface);
    addChildComponent(*detailSurface);
    addChildComponent(*backSurface);
    // The pages built their widgets before they had this parent, so what the
    // widgets took from a look and feel at construction (text-box colours,
    // fonts) came from the default one.
    sendLookAndFeelChange();

    setSize(1600, 1200);
    setResizable(true, true);
    if (auto* limits = getConstrainer())
    {
        // The minimum and the starting size are both 4:3, so they agree with the fixed ratio.
        limits->setMinimumSize(960, 720);
        limits->setFixedAspectRatio(4.0 / 3.0);
    }

    showPage(0);
    startTimer(500);
}

OsmerinEditor::~OsmerinEditor()
{
    stopTimer();
    // The attachment refers to the box and the parameter, so it goes while both still exist.
    voicesAttachment.reset();
    // JUCE requires that no component still uses a look and feel when it is destroyed, and
    // lookAndFeel is a member that dies before the base class.
    setLookAndFeel(nullptr);
}

juce::String OsmerinEditor::getPageName() const
{
    return page == 0 ? "FRONT" : page == 1 ? "DETAIL" : "BACK";
}

// Expects 0, 1 or 2; any other number would hide all three pages.
void OsmerinEditor::showPage(int newPage)
{
    page = newPage;
    frontSurface->setVisible(page == 0);
    detailSurface->setVisible(page == 1);
    backSurface->setVisible(page == 2);
    resized();
    repaint();
}

void OsmerinEditor::resized()
{
    const auto& m = isCompact() ? kCompactHeader : kFullHeader;
    const int w = getWidth();
    const int h = getHeight();

    // Capping at the window height keeps the page height below from going negative.
    const int headerHeight = juce::jmin(h, m.height);
    headerArea = { 0, 0, w, headerHeight };

    auto inner = headerArea.reduced(m.marginX, m.marginY);
    // The full header gives 14 + (46 - 34) / 2 = 20, the compact one 10 + (42 - 34) / 2 = 14.
    const int rowY = inner.getY() + (inner.getHeight() - kWidgetHeight) / 2;

    const auto place = [&](juce::Component& widget, int nominalWidth)
    {
        // removeFromLeft returns less than asked when space runs out. The widget then keeps its
        // nominal width, centred on the short slot: a slot of 200 for 230 moves it 15 to the left.
        const auto slot = inner.removeFromLeft(nominalWidth);
        widget.setBounds(slot.getX() + (slot.getWidth() - nominalWidth) / 2, rowY, nominalWidth,
                         kWidgetHeight);
    };

    inner.removeFromLeft(m.titleSlot);
    place(programBox, m.programWidth);
    inner.removeFromLeft(m.marginX);
    place(voicesLabel, m.labelWidth);
    place(voicesBox, m.voicesWidth);

    // Hidden pages get these bounds too, so a page already has the right size when it is shown.
    const juce::Rectangle<int> pageBounds(0, headerHeight, w, h - headerHeight);
    for (juce::Component* surface : { static_cast<juce::Component*>(frontSurface.get()),
                                      static_cast<juce::Component*>(detailSurface.get()),
                                      static_cast<juce::Component*>(backSurface.get()) })
        if (surface != nullptr)
            surface->setBounds(pageBounds);
}

juce::Rectangle<int> OsmerinEditor::getTitleArea() const
{
    const auto& m = isCompact() ? kCompactHeader : kFullHeader;
    return { headerArea.getX() + m.marginX, headerArea.getY(),
             juce::jmin(juce::jmax(0, headerArea.getWidth() - 2 * m.marginX), m.titleText),
             juce::jmax(0, headerArea.getHeight()) };
}

juce::Rectangle<int> OsmerinEditor::getCaptionArea() const
{
    const auto& m = isCompact() ? kCompactHeader : kFullHeader;
    // Width between the margins, never below 0. For a width of 1600 with the full metrics it is
    // 1564, so the caption starts at 18 + 1564 - 260 = 1322 and ends at 1582.
    const int a = juce::jmax(0, headerArea.getWidth() - 2 * m.marginX);
    const int c = juce::jmin(a, m.captionWidth);
    return { headerArea.getX() + m.marginX + a - c, headerArea.getY(), c, juce::jmax(0, headerArea.getHeight()) };
}

void OsmerinEditor::paint(juce::Graphics& g)
{
    const auto& m = isCompact() ? kCompactHeader : kFullHeader;
    // The editor is set opaque, so paint has to cover its whole area.
    g.fillAll(juce::Colour(OsmerinLookAndFeel::Palette::window));

    g.setColour(juce::Colour(OsmerinLookAndFeel::Palette::text));
    g.setFont(OsmerinLookAndFeel::labelFont(m.titleSize, true));
    g.drawText("OSMERIN", getTitleArea(), juce::Justification::centredLeft, true);

    g.setColour(juce::Colour(OsmerinLookAndFeel::Palette::muted));
    g.setFont(OsmerinLookAndFeel::monoFont(m.captionSize, true));
    g.drawText("SURFACE  " + getPageName(), getCaptionArea(), juce::Justification::centredRight, true);

    if (getWidth() > 0)
    {
        g.setColour(juce::Colour(kRule));
        g.fillRect(0, headerArea.getY() + headerArea.getHeight() - 1, getWidth(), 1);
    }
}

// JUCE passes this request up from the focused component to its parents, so the header's selectors
// get their Tab order here.
std::unique_ptr<juce::ComponentTraverser> OsmerinEditor::createKeyboardFocusTraverser()
{
    return std::make_unique<HeaderFocusTraverser>(*this);
}

void OsmerinEditor::timerCallback()
{
    // Nothing is lost while hidden: the first tick after the editor shows again compares afresh.
    if (! isShowing())
        return;
    const int current = processor.getCurrentProgram();
    if (programBox.getSelectedId() != current + 1)
        programBox.setSelectedId(current + 1, juce::dontSendNotification);
}

/*
 * Builds and runs the modulation matrix page. The constructor binds each route slot's widgets to
 * the processor's parameter tree, so edits go from widget through attachment to parameter, and
 * parameter changes from anywhere come back through watchers that repaint the page. The state
 * column is worked out from raw parameter values at paint time and not stored. A selected slot, a
 * selected field and a keyboard mode form the shared state: the key handlers change it, paint
 * shows it. The resized method has to run before paint has any rows to draw, since it sets their
 * bounds.
 */
#include "editor/BackSurface.h"

#include "editor/OsmerinLookAndFeel.h"
#include "processor/PluginProcessor.h"

#include <cmath>

namespace
{
// Opaque ARGB fills; the selected row is only slightly lighter, and its stronger outline in paint
// does most of the marking.
constexpr juce::uint32 kRowFill = 0xff181a1f;
constexpr juce::uint32 kSelectedRowFill = 0xff22262c;

// Parameter ID of one slot, with the number unpadded: slot 7 and "Dpt" give "matSlot7Dpt". It has
// to match the IDs in the processor's tree, or the constructor leaves that row without widgets.
juce::String slotParam(int slot, const juce::String& suffix)
{
    return "matSlot" + juce::String(slot) + suffix;
}

// A juce::String made straight from a char pointer expects plain ASCII, so multi-byte text has to
// be marked as UTF-8 here.
juce::String utf8(const char* text)
{
    return juce::String(juce::CharPointer_UTF8(text));
}

// The state column's glyphs, indexed by slot state: ○ ◇ ●
const juce::String& glyph(int state)
{
    // Built once on first use, so painting every row creates no new strings. The index is not
    // checked: state must be kEmpty, kZero or kActive.
    static const juce::String glyphs[3] = { utf8("\xe2\x97\x8b"), utf8("\xe2\x97\x87"),
                                            utf8("\xe2\x97\x8f") };
    return glyphs[state];
}

// Two decimals with an explicit sign, so that direction is always readable: 0.5 becomes "+0.50",
// -0.25 becomes "-0.25", and zero counts as positive.
juce::String depthText(double value)
{
    // Negative zero compares equal to 0.0, so this assignment replaces it with positive zero.
    if (value == 0.0)
        value = 0.0; // no "-0.00"
    return value >= 0.0 ? "+" + juce::String(value, 2) : juce::String(value, 2);
}

// The leading signed decimal number of a typed text; 0 when it has none.
double depthFromText(const juce::String& typed)
{
    const auto text = typed.trimStart();
    int i = 0;
    double sign = 1.0;
    if (i < text.length() && (text[i] == '+' || text[i] == '-'))
        sign = text[i++] == '-' ? -1.0 : 1.0;

    // Digits are gathered by hand so that parsing stops at the first character that doesn't fit,
    // and trailing text is ignored: "-.5x" collects ".5" and returns -0.5, while "+0.25 abc"
    // returns 0.25.
    juce::String number;
    bool anyDigit = false;
    while (i < text.length() && juce::CharacterFunctions::isDigit(text[i]))
    {
        number << juce::String::charToString(text[i++]);
        anyDigit = true;
    }
    if (i < text.length() && text[i] == '.')
    {
        number << ".";
        ++i;
        while (i < text.length() && juce::CharacterFunctions::isDigit(text[i]))
        {
            number << juce::String::charToString(text[i++]);
            anyDigit = true;
        }
    }
    // A lone sign or point has no digit and yields 0, as does text that starts with a letter.
    return anyDigit ? sign * number.getDoubleValue() : 0.0;
}

// True for any modifier, Shift included; both key handlers then decline the key so that shortcuts
// can travel on to other components.
bool hasModifier(const juce::KeyPress& key)
{
    return key.getModifiers().isAnyModifierKeyDown();
}
} // namespace

// Indexed by the state constants, in the same order as the glyphs; a new state needs an entry in
// both arrays.
const char* const BackSurface::kSlotStateNames[3] = { "EMPTY", "ZERO", "ACTIVE" };

BackSurface::BackSurface(OsmerinProcessor& owner, std::function<void()> returnToDetail)
    : processor(owner), onReturnToDetail(std::move(returnToDetail))
{
    // The paint method fills only the rows, so whatever lies behind the page must show through.
    setOpaque(false);
    setTitle("Osmerin Back");
    setDescription("Modulation matrix: all 24 route slots, source, target and bipolar depth");
    setWantsKeyboardFocus(true);
    setFocusContainerType(juce::Component::FocusContainerType::keyboardFocusContainer);

    auto& tree = processor.parameters;
    // All rows exist from the start, even those that end up without widgets, so slot n can be
    // found at index n - 1 everywhere.
    rows.resize(kNumSlots);
    for (int n = 1; n <= kNumSlots; ++n)
    {
        auto& row = rows[(size_t) (n - 1)];
        row.slot = n;

        auto* sourceParam = dynamic_cast<juce::AudioParameterChoice*>(tree.getParameter(slotParam(n, "Src")));
        auto* targetParam = dynamic_cast<juce::AudioParameterChoice*>(tree.getParameter(slotParam(n, "Tgt")));
        auto* depthParam = tree.getParameter(slotParam(n, "Dpt"));
        // A slot with a missing or differently typed parameter keeps its number but has null
        // widgets and values. It is still laid out and painted as EMPTY, which is why the other
        // methods test these pointers before use.
        if (sourceParam == nullptr || targetParam == nullptr || depthParam == nullptr)
            continue;

        row.sourceValue = tree.getRawParameterValue(sourceParam->paramID);
        row.targetValue = tree.getRawParameterValue(targetParam->paramID);
        row.depthValue = tree.getRawParameterValue(depthParam->paramID);

        const juce::String number(n);
        const auto makeBox = [&](juce::AudioParameterChoice& choice, const juce::String& what)
        {
            auto box = std::make_unique<juce::ComboBox>();
            // Item IDs start at 1 because a ComboBox uses ID 0 for no selection; choice index 0
            // therefore has ID 1.
            box->addItemList(choice.choices, 1);
            box->setTitle("Slot " + number + " " + what);
            box->setDescription("Modulation " + what + " for route slot " + number);
            box->setWantsKeyboardFocus(true);
            // Otherwise turning the wheel with the pointer over a box would change the route.
            box->setScrollWheelEnabled(false);
            // Lets the page see Escape while the box has focus; the destructor removes the
            // listener again.
            box->addKeyListener(this);
            addAndMakeVisible(*box);
            return box;
        };

        row.source = makeBox(*sourceParam, "source");
        // The attachment maps the parameter onto the box's items and sets the current one at once,
        // so the items must already be in. Row declares attachments after the widgets, so they are
        // destroyed first, while the widgets still exist.
        row.sourceAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(
            tree, sourceParam->paramID, *row.source);
        row.target = makeBox(*targetParam, "target");
        row.targetAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(
            tree, targetParam->paramID, *row.target);

        row.depth = std::make_unique<juce::Slider>(juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
        auto& depth = *row.depth;
        depth.setTextBoxStyle(juce::Slider::TextBoxRight, false, 76, 28);
        depth.setScrollWheelEnabled(false);
        depth.setTitle("Slot " + number + " depth");
        depth.setDescription("Bipolar modulation depth with a centre zero notch");
        depth.setWantsKeyboardFocus(true);
        depth.addKeyListener(this);
        // Marks the slider for the look and feel, which is handed the property name and not a
        // separate slider class.
        depth.getProperties().set(OsmerinLookAndFeel::bipolarProperty, true);
        addAndMakeVisible(depth);
        row.depthAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
            tree, depthParam->paramID, depth);
        // After the attachment, which installs the parameter's own text functions.
        depth.textFromValueFunction = depthText;
        depth.valueFromTextFunction = depthFromText;
        // The attachment has already filled the text box with its own formatting, so the text must
        // be made again with the new functions.
        depth.updateText();

        row.clear = std::make_unique<juce::TextButton>("CLEAR");
        row.clear->setButtonText("CLEAR");
        row.clear->setTitle("Clear slot " + number);
        row.clear->setDescription("Return this route slot to None / None / +0.00");
        row.clear->setWantsKeyboardFocus(true);
        row.clear->addKeyListener(this);
        row.clear->onClick = [this, n] { clearSlot(n); };
        addAndMakeVisible(*row.clear);

        // Number, state name and glyph are painted by the page and not by the widgets, so a change
        // from host automation needs a page repaint too. ParameterAttachment calls back on the
        // message thread, where repaint is allowed.
        const auto repaintPage = [this](float) { repaint(); };
        row.depthWatcher = std::make_unique<juce::ParameterAttachment>(*depthParam, repaintPage, nullptr);
        row.sourceWatcher = std::make_unique<juce::ParameterAttachment>(*sourceParam, repaintPage, nullptr);
        row.targetWatcher = std::make_unique<juce::ParameterAttachment>(*targetParam, repaintPage, nullptr);
    }

    returnButton = std::make_unique<juce::TextButton>();
    returnButton->setButtonText("RETURN TO DETAIL");
    returnButton->setTitle("Return to Detail");
    returnButton->setDescription("Leave the modulation matrix and show the selected module");
    returnButton->setWantsKeyboardFocus(true);
    returnButton->onClick = [this]
    {
        if (onReturnToDetail)
            onReturnToDetail();
    };
    addAndMakeVisible(*returnButton);
}

BackSurface::~BackSurface()
{
    // The widgets hold this page as a raw listener pointer, so it is taken out before the members
    // are destroyed. The null tests cover rows the constructor skipped.
    for (auto& row : rows)
    {
        if (row.source != nullptr)
            row.source->removeKeyListener(this);
        if (row.target != nullptr)
            row.target->removeKeyListener(this);
        if (row.depth != nullptr)
            row.depth->removeKeyListener(this);
        if (row.clear != nullptr)
            row.clear->removeKeyListener(this);
    }
}

// Slots count from 1; an out-of-range slot or one without parameters reads as EMPTY. A route needs
// both ends before depth matters: source 3, target 0, depth 0.5 is EMPTY; source 3, target 2,
// depth 0 is ZERO; the same route at -0.25 is ACTIVE.
int BackSurface::getSlotState(int slot) const
{
    if (slot < 1 || slot > kNumSlots)
        return kEmpty;
    const auto& row = rows[(size_t) (slot - 1)];
    const auto* source = row.sourceValue;
    const auto* target = row.targetValue;
    const auto* depth = row.depthValue;
    if (source == nullptr || target == nullptr || depth == nullptr)
        return kEmpty;
    // Raw choice values are indices held as floats, so they are rounded before the test; index 0
    // means no source or no target.
    if (std::nearbyint(source->load()) <= 0.0f || std::nearbyint(target->load()) <= 0.0f)
        return kEmpty;
    return std::abs(depth->load()) > 1e-9f ? kActive : kZero;
}

// Field numbers follow the columns from left to right and match selectedField. Callers must handle
// null, which is returned for a bad slot or field and for a row without widgets.
juce::Component* BackSurface::fieldWidget(int slot, int field) const
{
    if (slot < 1 || slot > kNumSlots)
        return nullptr;
    const auto& row = rows[(size_t) (slot - 1)];
    switch (field)
    {
        case 0: return row.source.get();
        case 1: return row.target.get();
        case 2: return row.depth.get();
        case 3: return row.clear.get();
        default: return nullptr;
    }
}

// Entering FieldEdit also moves focus to the selected widget. Going back to RowNavigation through
// here leaves focus alone; the key handlers take it back themselves.
void BackSurface::setKeyboardMode(KeyboardMode mode)
{
    keyboardMode = mode;
    if (mode == KeyboardMode::FieldEdit)
        if (auto* widget = fieldWidget(selectedSlot, selectedField))
            widget->grabKeyboardFocus();
    repaint();
}

// Resets through the widgets, not the parameters: the synchronous notifications make the
// attachments write the new values, so widget and parameter agree when this returns. The first
// item of each box is choice index 0, so the slot ends up EMPTY.
void BackSurface::clearSlot(int slot)
{
    if (slot < 1 || slot > kNumSlots)
        return;
    auto& row = rows[(size_t) (slot - 1)];
    if (row.source != nullptr)
        row.source->setSelectedId(row.source->getItemId(0), juce::sendNotificationSync);
    if (row.target != nullptr)
        row.target->setSelectedId(row.target->getItemId(0), juce::sendNotificationSync);
    if (row.depth != nullptr)
        row.depth->setValue(0.0, juce::sendNotificationSync);
    repaint();
}

bool BackSurface::keyPressed(const juce::KeyPress& key)
{
    if (hasModifier(key))
        return false;

    const int code = key.getKeyCode();
    // While a field is being edited, arrows and Enter belong to the widget, so everything but
    // Escape is declined. Escape steps back one level only: from field to row here, and from row
    // to the detail page further down.
    if (keyboardMode == KeyboardMode::FieldEdit)
    {
        if (code != juce::KeyPress::escapeKey)
            return false;
        keyboardMode = KeyboardMode::RowNavigation;
        grabKeyboardFocus();
        repaint();
        return true;
    }

    if (code == juce::KeyPress::returnKey)
    {
        setKeyboardMode(KeyboardMode::FieldEdit);
        return true;
    }
    if (code == juce::KeyPress::escapeKey)
    {
        // With no callback set, Escape is left unhandled so that a parent can use it.
        if (! onReturnToDetail)
            return false;
        onReturnToDetail();
        return true;
    }
    // Selection wraps at both ends: up from slot 1 goes to 24, down from 24 to 1. For fields,
    // adding 3 modulo 4 is a step left, so field 0 goes to 3 without a negative remainder.
    if (code == juce::KeyPress::upKey)
        selectedSlot = selectedSlot <= 1 ? kNumSlots : juce::jlimit(1, kNumSlots, selectedSlot - 1);
    else if (code == juce::KeyPress::downKey)
        selectedSlot = selectedSlot >= kNumSlots ? 1 : juce::jlimit(1, kNumSlots, selectedSlot + 1);
    else if (code == juce::KeyPress::leftKey)
        selectedField = (selectedField + 3) % 4;
    else if (code == juce::KeyPress::rightKey)
        selectedField = (selectedField + 1) % 4;
    else
        return false;

    repaint();
    return true;
}

// Called as key listener of the row widgets, before the focused widget handles the key itself. It
// claims only a plain Escape in FieldEdit; anything else returns false and reaches the widget, and
// if unused there, the page's own handler.
bool BackSurface::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    if (keyboardMode != KeyboardMode::FieldEdit || hasModifier(key)
        || key.getKeyCode() != juce::KeyPress::escapeKey)
        return false;
    keyboardMode = KeyboardMode::RowNavigation;
    grabKeyboardFocus();
    repaint();
    return true;
}

// Takes strips off the outer rectangle in a fixed order: title and button, legend, bank headers,
// and then rows in whatever height is left. Changing one strip's height therefore changes the row
// height.
void BackSurface::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    if (w < 1 || h < 1)
        return;

    const bool full = ! isCompact();
    const int x0 = full ? 18 : 10;
    auto outer = getLocalBounds().reduced(x0, full ? 14 : 8);
    const int iw = outer.getWidth();

    auto strip = outer.removeFromTop(full ? 40 : 30);
    {
        const int bw = juce::jmin(iw, full ? 210 : 168);
        // The compact strip is 30 high but the button is at least 32, so centring moves it up by
        // one pixel; at full size both are 40.
        const int bh = juce::jmax(32, strip.getHeight());
        const auto slot = strip.removeFromRight(bw);
        returnButton->setBounds(slot.getX(), slot.getY() + (slot.getHeight() - bh) / 2, bw, bh);
        strip.removeFromRight(10);
        titleArea = strip;
    }

    legendArea = outer.removeFromBottom(full ? 44 : 34).reduced(2, 4);
    outer.removeFromBottom(6);

    // The side margin x0 is also the gap between the banks. At width 1280, iw is 1244 and cw is
    // 613, so the banks start at 18 and 649 and the second ends at 1262, 18 short of the edge.
    const int cw = (iw - x0) / 2;
    const int bankX[2] = { outer.getX(), outer.getX() + cw + x0 };

    const auto headers = outer.removeFromTop(full ? 22 : 18);
    bankAHeaderArea = { bankX[0], headers.getY(), cw, headers.getHeight() };
    bankBHeaderArea = { bankX[1], headers.getY(), cw, headers.getHeight() };

    outer.removeFromTop(7);
    const int gap = full ? 3 : 2;
    // Twelve rows have eleven gaps. At 1280 by 720, 573 pixels remain, so a row is (573 - 33) / 12
    // = 45 high. Integer division leaves any remainder below the last row.
    const int rowHeight = (outer.getHeight() - 11 * gap) / 12;
    const int rowsTop = outer.getY();

    const int inner = juce::jmax(0, cw - 8);
    const float innerF = static_cast<float>(inner);
    const int slotW = juce::roundToInt(0.15f * innerF);
    const int sourceW = juce::roundToInt(0.21f * innerF);
    const int targetW = juce::roundToInt(0.26f * innerF);
    const int depthW = juce::roundToInt(0.20f * innerF);
    const int stateW = juce::roundToInt(0.08f * innerF);
    // CLEAR takes what the rounded widths leave, so the cells fill the row exactly. With inner at
    // 605 the others are 91, 127, 157, 121 and 48, which leaves 61.
    const int clearW = juce::jmax(0, inner - slotW - sourceW - targetW - depthW - stateW);

    for (auto& row : rows)
    {
        const int index = row.slot - 1;
        // Slot 13 has index 12, giving bank 1 and row 0: the top of the right-hand bank.
        const int bank = index / 12;
        const int i = index % 12;
        row.bounds = { bankX[bank], rowsTop + i * (rowHeight + gap), cw, rowHeight };

        juce::Rectangle<int> cells(row.bounds.getX() + 4, row.bounds.getY(), inner, rowHeight);
        const auto slotCell = cells.removeFromLeft(slotW);
        const auto sourceCell = cells.removeFromLeft(sourceW);
        const auto targetCell = cells.removeFromLeft(targetW);
        const auto depthCell = cells.removeFromLeft(depthW);
        const auto stateCell = cells.removeFromLeft(stateW);
        const auto clearCell = cells.removeFromLeft(clearW);

        row.slotLabelArea = slotCell.reduced(6, 4);
        row.stateArea = stateCell.reduced(6, 4);
        if (row.source != nullptr)
            row.source->setBounds(sourceCell.reduced(2, 3));
        if (row.target != nullptr)
            row.target->setBounds(targetCell.reduced(2, 3));
        if (row.depth != nullptr)
            row.depth->setBounds(depthCell.reduced(2, 3));
        if (row.clear != nullptr)
            row.clear->setBounds(clearCell.reduced(2, 3));
    }
}

juce::String BackSurface::getLegendText() const
{
    // The mode name comes first and changes with keyboardMode, which is why each mode change
    // repaints. State glyphs come from the same table as the state column, so the key always
    // matches the rows.
    juce::String text(keyboardMode == KeyboardMode::RowNavigation ? "ROW NAV" : "FIELD EDIT");
    text << "   /   " << utf8("\xe2\x86\x91\xe2\x86\x93") << " ROWS   " << utf8("\xe2\x86\x90\xe2\x86\x92")
         << " FIELDS   ENTER EDIT   ESC ROW      " << glyph(kEmpty) << " EMPTY   "
         << glyph(kZero) << " ZERO   " << glyph(kActive) << " ACTIVE";
    return text;
}

void BackSurface::paint(juce::Graphics& g)
{
    const bool full = ! isCompact();
    const float monoSize = full ? 16.0f : 15.0f;
    const juce::Colour text(OsmerinLookAndFeel::Palette::text);
    const juce::Colour muted(OsmerinLookAndFeel::Palette::muted);
    const auto mono = OsmerinLookAndFeel::monoFont(monoSize, true);

    g.setColour(text);
    g.setFont(OsmerinLookAndFeel::labelFont(full ? 30.0f : 24.0f, true));
    g.drawText("BACK  /  MODULATION MATRIX  /  24 SLOTS", titleArea, juce::Justification::centredLeft, true);

    g.setColour(muted);
    g.setFont(mono);
    g.drawText("BANK A  /  SLOTS 01-12", bankAHeaderArea, juce::Justification::centredLeft, true);
    g.drawText("BANK B  /  SLOTS 13-24", bankBHeaderArea, juce::Justification::centredLeft, true);

    for (const auto& row : rows)
    {
        // Rows have empty bounds until resized has run, and may get no height in a very small
        // window.
        if (row.bounds.getWidth() <= 0 || row.bounds.getHeight() <= 0)
            continue;

        const bool selected = row.slot == selectedSlot;
        const int state = getSlotState(row.slot);
        const auto b = row.bounds.toFloat();

        g.setColour(juce::Colour(selected ? kSelectedRowFill : kRowFill));
        g.fillRoundedRectangle(b, 3.0f);
        g.setColour(juce::Colour(selected ? OsmerinLookAndFeel::Palette::text : OsmerinLookAndFeel::Palette::line));
        // The half-pixel inset centres the one-pixel outline on whole pixels, which keeps it sharp
        // and inside the fill.
        g.drawRoundedRectangle(b.getX() + 0.5f, b.getY() + 0.5f, b.getWidth() - 1.0f, b.getHeight() - 1.0f,
                               3.0f, selected ? 2.0f : 1.0f);

        auto labelArea = row.slotLabelArea;
        // The number gets at most 30 pixels and the state name the rest of the cell;
        // removeFromLeft shrinks labelArea for the later draw.
        const auto numberArea = labelArea.removeFromLeft(juce::jmin(labelArea.getWidth(), 30));
        g.setFont(mono);
        g.setColour(text);
        g.drawText(juce::String(row.slot).paddedLeft('0', 2), numberArea, juce::Justification::centredLeft, true);
        g.setColour(state == kEmpty ? muted : text);
        g.drawText(kSlotStateNames[state], labelArea, juce::Justification::centredLeft, true);

        g.setColour(text);
        g.drawText(glyph(state), row.stateArea, juce::Justification::centred, true);

        if (selected)
            if (auto* widget = fieldWidget(selectedSlot, selectedField))
            {
                g.setColour(text);
                // Child widgets are painted after the page and would cover a frame drawn at their
                // edge, so it sits 3 pixels outside. A thicker line shows that the field is being
                // edited and not just selected.
                g.drawRoundedRectangle(widget->getBounds().expanded(3).toFloat(), 4.0f,
                                       keyboardMode == KeyboardMode::FieldEdit ? 2.5f : 1.0f);
            }
    }

    g.setColour(text);
    g.drawRoundedRectangle(legendArea.toFloat(), 4.0f, 1.0f);
    g.setFont(mono);
    // May wrap onto a second line in a narrow window; the scale of 1.0 stops the letters from
    // being squeezed.
    g.drawFittedText(getLegendText(), legendArea.reduced(8, 2), juce::Justification::centredLeft, 2, 1.0f);
}

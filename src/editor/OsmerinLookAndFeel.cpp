/*
 * Gives the editor's widgets their colours, fonts and shapes. The constructor fills JUCE's colour
 * table from the palette. Button text, combo boxes and sliders are then drawn with findColour,
 * which falls back on that table when a component has set no colour of its own, so one control can
 * be recoloured without touching the drawing code. Toggle circles, tabs and the combo box's focus
 * outline take their tones straight from the palette and ignore such overrides. The drawing
 * methods keep no state between calls; they work from their arguments and the component.
 */
#include "editor/OsmerinLookAndFeel.h"

#include <cmath>

namespace
{
juce::Colour colour(juce::uint32 argb)
{
    return juce::Colour(argb);
}
} // namespace

OsmerinLookAndFeel::OsmerinLookAndFeel()
{
    using P = Palette;
    setColour(juce::ResizableWindow::backgroundColourId, colour(P::window));
    setColour(juce::Label::textColourId, colour(P::text));
    // Alpha zero makes the outline and background fully transparent, so a label shows whatever its
    // parent painted behind it.
    setColour(juce::Label::outlineColourId, colour(0x00000000));
    setColour(juce::Label::backgroundColourId, colour(0x00000000));
    // drawLinearSlider uses this id too, for its fill and its thumb, so changing it recolours both
    // slider shapes. The thumb colour below reaches just the rotary pointer.
    setColour(juce::Slider::rotarySliderFillColourId, colour(P::accent));
    setColour(juce::Slider::rotarySliderOutlineColourId, colour(P::track));
    setColour(juce::Slider::thumbColourId, colour(P::text));
    setColour(juce::Slider::trackColourId, colour(P::track));
    setColour(juce::Slider::textBoxTextColourId, colour(P::text));
    setColour(juce::Slider::textBoxBackgroundColourId, colour(0x00000000));
    setColour(juce::Slider::textBoxOutlineColourId, colour(0x00000000));
    // A translucent tone (alpha 0x47, about 28 per cent), so the field behind the selected text
    // still shows through.
    setColour(juce::Slider::textBoxHighlightColourId, colour(P::selection));
    setColour(juce::ComboBox::backgroundColourId, colour(P::field));
    setColour(juce::ComboBox::textColourId, colour(P::text));
    setColour(juce::ComboBox::outlineColourId, colour(P::line));
    setColour(juce::ComboBox::buttonColourId, colour(P::raised));
    setColour(juce::ComboBox::arrowColourId, colour(P::accent));
    setColour(juce::ComboBox::focusedOutlineColourId, colour(P::text));
    setColour(juce::TextButton::buttonColourId, colour(P::field));
    setColour(juce::TextButton::buttonOnColourId, colour(P::dimAccent));
    setColour(juce::TextButton::textColourOffId, colour(P::muted));
    setColour(juce::TextButton::textColourOnId, colour(P::text));
    setColour(juce::ToggleButton::textColourId, colour(P::muted));
    setColour(juce::ToggleButton::tickColourId, colour(P::accent));
    setColour(juce::ToggleButton::tickDisabledColourId, colour(P::line));
    setColour(juce::TextEditor::backgroundColourId, colour(P::field));
    setColour(juce::TextEditor::textColourId, colour(P::text));
    setColour(juce::TextEditor::outlineColourId, colour(P::line));
    setColour(juce::TextEditor::focusedOutlineColourId, colour(P::text));
    setColour(juce::ScrollBar::backgroundColourId, colour(P::window));
    setColour(juce::ScrollBar::thumbColourId, colour(P::line));
    setColour(juce::ScrollBar::trackColourId, colour(P::field));
    setColour(juce::PopupMenu::backgroundColourId, colour(P::raised));
    setColour(juce::PopupMenu::textColourId, colour(P::text));
    setColour(juce::PopupMenu::headerTextColourId, colour(P::text));
    // Also translucent (alpha 0x61, about 38 per cent): the highlighted row is blended over the
    // menu's own background.
    setColour(juce::PopupMenu::highlightedBackgroundColourId, colour(P::menuHighlight));
    setColour(juce::PopupMenu::highlightedTextColourId, colour(P::text));
}

OsmerinLookAndFeel::~OsmerinLookAndFeel() = default;

juce::Font OsmerinLookAndFeel::labelFont(float height, bool bold)
{
    return juce::Font(juce::Font::getDefaultSansSerifFontName(), height,
                      bold ? juce::Font::bold : juce::Font::plain);
}

juce::Font OsmerinLookAndFeel::monoFont(float height, bool bold)
{
    return juce::Font(juce::Font::getDefaultMonospacedFontName(), height,
                      bold ? juce::Font::bold : juce::Font::plain);
}

juce::Font OsmerinLookAndFeel::getTextButtonFont(juce::TextButton&, int buttonHeight)
{
    // Half the button height, held between 14 and 16: a height of 20 gives 14, 30 gives 15 and 44
    // gives 16. The two branches meet at 28, so the size doesn't jump there.
    const int size = buttonHeight < 28 ? 14 : juce::jmin(16, buttonHeight / 2);
    return labelFont(static_cast<float>(size), true);
}

// The hover and press flags are ignored; the text changes with the toggle state alone.
void OsmerinLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setColour(button.findColour(button.getToggleState() ? juce::TextButton::textColourOnId
                                                          : juce::TextButton::textColourOffId));
    g.setFont(getTextButtonFont(button, button.getHeight()));
    const int w = button.getWidth();
    const int h = button.getHeight();
    // Insets of 4 at the sides and 2 above and below. The text stays on one line and may be
    // squeezed to half its width before it is shortened; jmax keeps the area from going negative
    // on a tiny button.
    g.drawFittedText(button.getButtonText(), 4, 2, juce::jmax(0, w - 8), juce::jmax(0, h - 4),
                     juce::Justification::centred, 1, 0.5f);
}

void OsmerinLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button,
                                          bool highlighted, bool down)
{
    const int h = button.getHeight();
    const int w = button.getWidth();
    // The circle leaves 2 pixels above and below until it reaches its full size of 20: a height of
    // 20 gives a diameter of 16, and from 24 upwards it stays at 20. y then centres it, so a
    // height of 30 puts its top at 5.
    const float d = static_cast<float>(juce::jmin(h - 4, 20));
    const float y = static_cast<float>(h) / 2.0f - d / 2.0f;
    const bool on = button.getToggleState();

    g.setColour(colour(on ? Palette::accent : Palette::line));
    g.drawEllipse(2.0f, y, d, d, (highlighted || down) ? 2.0f : 1.2f);

    if (on)
    {
        // The dot sits 5 pixels inside the ring on each side, which keeps the two concentric: with
        // d = 20 the ring's centre is at x = 2 + 10 and the dot's at 7 + 5. At d = 10 or less the
        // dot shrinks to nothing and the ring's accent colour alone shows the state.
        const float side = juce::jmax(0.0f, d - 10.0f);
        g.setColour(colour(Palette::accent));
        g.fillEllipse(7.0f, y + 5.0f, side, side);
    }

    // The ring ends at d + 2, so this leaves a gap of 7 pixels before the text.
    const int textX = static_cast<int>(d) + 9;
    g.setColour(button.findColour(juce::ToggleButton::textColourId));
    g.setFont(labelFont(15.0f, false));
    g.drawText(button.getButtonText(), textX, 0, juce::jmax(0, w - textX), h,
               juce::Justification::centredLeft, true);
}

// The button rectangle JUCE passes in is ignored; the arrow is placed from the box's right edge
// instead, and positionComboBoxText must leave room for it.
void OsmerinLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int,
                                      int, int, juce::ComboBox& box)
{
    // The half-pixel offset centres a one-pixel outline on the edge pixels, so it is drawn sharp
    // and stays inside the component.
    const juce::Rectangle<float> r(0.5f, 0.5f, static_cast<float>(juce::jmax(0, width - 1)),
                                   static_cast<float>(juce::jmax(0, height - 1)));
    g.setColour(box.findColour(juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle(r, 3.0f);

    if (box.hasKeyboardFocus(false))
    {
        // Taken from the palette and not from the box, so focus looks the same on boxes that set
        // an outline colour of their own, as ParameterControl's do.
        g.setColour(colour(Palette::text));
        g.drawRoundedRectangle(r, 3.0f, 1.5f);
    }
    else
    {
        g.setColour(box.findColour(juce::ComboBox::outlineColourId));
        g.drawRoundedRectangle(r, 3.0f, 1.0f);
    }

    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    juce::Path chevron;
    // The chevron spans x from w - 13 to w - 4 with its point midway, and its height follows the
    // box: at h = 50 it runs from y = 22 down to 30.
    chevron.startNewSubPath(w - 13.0f, 0.44f * h);
    chevron.lineTo(w - 8.5f, 0.6f * h);
    chevron.lineTo(w - 4.0f, 0.44f * h);
    g.setColour(box.findColour(juce::ComboBox::arrowColourId));
    g.strokePath(chevron, juce::PathStrokeType(1.8f, juce::PathStrokeType::mitered,
                                               juce::PathStrokeType::butt));
}

juce::Font OsmerinLookAndFeel::getComboBoxFont(juce::ComboBox&)
{
    return monoFont(15.0f, true);
}

void OsmerinLookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    // The label ends at width - 14 (4 + width - 18), one pixel before the chevron of drawComboBox
    // begins. Change the two together, or long item names run under the arrow.
    label.setBounds(4, 1, box.getWidth() - 18, box.getHeight() - 2);
    label.setFont(getComboBoxFont(box));
    label.setMinimumHorizontalScale(0.5f);
}

juce::Font OsmerinLookAndFeel::getLabelFont(juce::Label&)
{
    return labelFont(15.0f, false);
}

// The pixel positions JUCE passes in are ignored. The thumb is placed again from the slider's
// value, because the track used here is inset by 2 pixels on each side.
void OsmerinLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height,
                                          float, float, float, juce::Slider::SliderStyle style,
                                          juce::Slider& slider)
{
    const float bx = static_cast<float>(x + 2);
    const float by = static_cast<float>(y + 2);
    const float bw = static_cast<float>(juce::jmax(0, width - 4));
    const float bh = static_cast<float>(juce::jmax(0, height - 4));
    const float cx = bx + bw / 2.0f;
    const float cy = by + bh / 2.0f;

    // Styles not listed here take the vertical branch below, with a single thumb.
    const bool horizontal = style == juce::Slider::LinearHorizontal
                            || style == juce::Slider::LinearBar
                            || style == juce::Slider::LinearBarVertical;
    // The value as a share of the track, from 0 to 1, with the slider's skew already applied.
    const float p = static_cast<float>(slider.valueToProportionOfLength(slider.getValue()));
    const bool bipolar = static_cast<bool>(slider.getProperties().getWithDefault(bipolarProperty, false));

    // Lower bound first: on a track shorter than the thumb the bounds cross.
    const auto clampThumb = [](float raw, float lower, float upper)
    { return raw < lower ? lower : juce::jmin(raw, upper); };

    const auto trackColour = slider.findColour(juce::Slider::trackColourId);
    const auto fillColour = slider.findColour(juce::Slider::rotarySliderFillColourId);
    // The 7.0f margins in both branches are half of this, so the thumb stays within the track at
    // either end; change them together.
    constexpr float thumb = 14.0f;

    if (horizontal)
    {
        g.setColour(trackColour);
        g.drawLine(bx, cy, bx + bw, cy, 4.0f);
        if (bipolar)
            g.drawLine(cx, by, cx, by + bh, 2.0f);

        // For x = 0 and width = 104 the track runs from 2 to 102. A share of 0.25 puts the thumb
        // at 27, while 0 would give 2 and is moved to 9. A bipolar fill then runs from the centre,
        // 52, to the thumb.
        const float tx = clampThumb(bx + p * bw, bx + 7.0f, bx + bw - 7.0f);
        g.setColour(fillColour);
        g.drawLine(bipolar ? cx : bx, cy, tx, cy, 4.0f);
        g.fillEllipse(tx - thumb / 2.0f, cy - thumb / 2.0f, thumb, thumb);
    }
    else
    {
        g.setColour(trackColour);
        g.drawLine(cx, by, cx, by + bh, 4.0f);

        // Screen y grows downwards, so the share is taken off the bottom edge: on a track from 2
        // to 102, 0.25 gives 77. The bipolar property has no effect in this branch.
        const float ty = clampThumb(by + bh - p * bh, by + 7.0f, by + bh - 7.0f);
        g.setColour(fillColour);
        g.drawLine(cx, by + bh, cx, ty, 4.0f);
        g.fillEllipse(cx - thumb / 2.0f, ty - thumb / 2.0f, thumb, thumb);
    }
}

void OsmerinLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                                          float proportion, float startAngle, float endAngle,
                                          juce::Slider& slider)
{
    const juce::Rectangle<float> bounds(static_cast<float>(x + 5), static_cast<float>(y + 5),
                                        static_cast<float>(juce::jmax(0, width - 10)),
                                        static_cast<float>(juce::jmax(0, height - 10)));
    const auto c = bounds.getCentre();
    // Half the shorter side, less 2 so that the 2.8-pixel value arc stays inside the bounds: an
    // area of 100 by 70 gives 60 / 2 - 2 = 28.
    const float r = juce::jmin(bounds.getWidth(), bounds.getHeight()) / 2.0f - 2.0f;

    juce::Path outline;
    outline.addCentredArc(c.x, c.y, r, r, 0.0f, startAngle, endAngle, true);
    g.setColour(slider.findColour(juce::Slider::rotarySliderOutlineColourId));
    g.strokePath(outline, juce::PathStrokeType(1.8f, juce::PathStrokeType::curved,
                                               juce::PathStrokeType::rounded));

    // The value arc ends where the pointer points. With JUCE's default angles, 1.2 pi to 2.8 pi, a
    // proportion of 0.5 gives 2 pi, which is straight up.
    const float a = startAngle + proportion * (endAngle - startAngle);
    juce::Path value;
    value.addCentredArc(c.x, c.y, r, r, 0.0f, startAngle, a, true);
    g.setColour(slider.findColour(juce::Slider::rotarySliderFillColourId));
    g.strokePath(value, juce::PathStrokeType(2.8f, juce::PathStrokeType::curved,
                                             juce::PathStrokeType::rounded));

    // JUCE measures arc angles clockwise from twelve o'clock, but cos and sin start at three
    // o'clock, so a quarter turn is taken off. For 2 pi that leaves 1.5 pi, where cos is 0 and sin
    // is -1: the tip lies above the centre.
    const float angle = a - juce::MathConstants<float>::halfPi;
    const juce::Point<float> tip(c.x + (r - 3.0f) * std::cos(angle),
                                 c.y + (r - 3.0f) * std::sin(angle));
    g.setColour(slider.findColour(juce::Slider::thumbColourId));
    g.drawLine(juce::Line<float>(c, tip), 1.7f);
}

void OsmerinLookAndFeel::drawTabButton(juce::TabBarButton& button, juce::Graphics& g,
                                       bool isMouseOver, bool)
{
    const auto area = button.getActiveArea();
    const bool front = button.isFrontTab();
    g.setColour(colour(front ? Palette::raised : Palette::field));
    g.fillRect(area);

    const juce::Rectangle<int> textArea(area.getX() + 5, area.getY() + 5,
                                        juce::jmax(0, area.getWidth() - 10),
                                        juce::jmax(0, area.getHeight() - 10));
    // The front tab keeps its accent under the mouse; hovering brightens just the tabs behind it.
    g.setColour(colour(front ? Palette::accent : isMouseOver ? Palette::muted : Palette::line));
    g.drawText(button.getButtonText().toUpperCase(), textArea, juce::Justification::centred, true);
}

void OsmerinLookAndFeel::drawTabbedButtonBarBackground(juce::TabbedButtonBar& bar, juce::Graphics& g)
{
    g.fillAll(colour(Palette::field));
    if (bar.getWidth() > 0)
    {
        // A one-pixel rule along the bottom edge, whichever way the bar is oriented.
        g.setColour(colour(Palette::line));
        g.fillRect(0, bar.getHeight() - 1, bar.getWidth(), 1);
    }
}

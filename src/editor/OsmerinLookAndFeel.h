#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's palette, its two typefaces and its drawing of buttons,
// toggles, combo boxes, sliders and tabs.  The editor sets one instance on
// itself, so every page draws through it unless a component sets its own
// colours.
class OsmerinLookAndFeel : public juce::LookAndFeel_V4
{
public:
    OsmerinLookAndFeel();
    ~OsmerinLookAndFeel() override;

    // The only fonts of the editor: the platform's default sans-serif and
    // monospaced faces, so the program carries no font data.
    static juce::Font labelFont(float height, bool bold);
    static juce::Font monoFont(float height, bool bold);

    // A linear slider whose properties hold this as true is drawn bipolar:
    // a centre notch and a fill from the centre.  Made once, as every
    // Identifier made from text takes the string pool's lock.
    static inline const juce::Identifier bipolarProperty { "bipolar" };

    juce::Font getTextButtonFont(juce::TextButton& button, int buttonHeight) override;
    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted,
                        bool down) override;
    void drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool highlighted,
                          bool down) override;
    void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX,
                      int buttonY, int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont(juce::ComboBox& box) override;
    void positionComboBoxText(juce::ComboBox& box, juce::Label& label) override;
    juce::Font getLabelFont(juce::Label& label) override;
    void drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float minSliderPos, float maxSliderPos,
                          juce::Slider::SliderStyle style, juce::Slider& slider) override;
    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                          float proportion, float startAngle, float endAngle,
                          juce::Slider& slider) override;
    void drawTabButton(juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver,
                       bool isMouseDown) override;
    void drawTabbedButtonBarBackground(juce::TabbedButtonBar& bar, juce::Graphics& g) override;

    // The nine tones the editor is drawn in.
    struct Palette
    {
        static constexpr juce::uint32 window = 0xff131211;
        static constexpr juce::uint32 text = 0xffe6dcc2;
        static constexpr juce::uint32 muted = 0xff918b7c;
        static constexpr juce::uint32 line = 0xff4b4841;
        static constexpr juce::uint32 field = 0xff1a1917;
        static constexpr juce::uint32 raised = 0xff201e1b;
        static constexpr juce::uint32 accent = 0xffdd8b35;
        static constexpr juce::uint32 dimAccent = 0xff76552f;
        static constexpr juce::uint32 track = 0xff565b63;
        static constexpr juce::uint32 selection = 0x474ec5bd;
        static constexpr juce::uint32 menuHighlight = 0x614ec5bd;
    };
};

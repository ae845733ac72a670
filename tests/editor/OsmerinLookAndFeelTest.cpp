/*
 * Tests the custom look-and-feel in two ways: by asking it for fonts, and by drawing real JUCE
 * widgets into images and looking at single pixels. Colours are compared with a tolerance, because
 * edges are anti-aliased. The toggle and slider are painted straight into an image without a
 * window, while the combo box test opens one, since a component can only take keyboard focus on
 * the desktop. Each widget test detaches the look-and-feel before it ends.
 */
#include "EditorTestSupport.h"

#include "editor/OsmerinLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
juce::Image render(juce::Component& component)
{
    juce::Image image(juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g(image);
    // Starts from opaque black, so a pixel the widget does not paint has zero brightness and the
    // checks for "nothing drawn" have a known value.
    g.fillAll(juce::Colours::black);
    component.paintEntireComponent(g, false);
    return image;
}

// Adds up the differences of the three colour channels and ignores alpha. The accent and track
// colours below are 135 + 48 + 46 = 229 apart, so the default tolerance of 40 cannot confuse them.
bool near(juce::Colour a, juce::uint32 b, int tolerance = 40)
{
    const juce::Colour c(b);
    return std::abs(a.getRed() - c.getRed()) + std::abs(a.getGreen() - c.getGreen())
               + std::abs(a.getBlue() - c.getBlue())
           <= tolerance;
}

// The strongest red in a block of pixels: the ring is anti-aliased.
int maxRed(const juce::Image& image, int x0, int x1, int y0, int y1)
{
    // Both ends of the ranges are included, and they must lie inside the image.
    int red = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            red = std::max(red, (int) image.getPixelAt(x, y).getRed());
    return red;
}

constexpr juce::uint32 kAccent = 0xffdd8b35;
constexpr juce::uint32 kTrack = 0xff565b63;
} // namespace

TEST(OsmerinLookAndFeel, FontsComeFromThePlatformDefaultFaces)
{
    const auto label = OsmerinLookAndFeel::labelFont(18.0f, true);
    EXPECT_EQ(label.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_FLOAT_EQ(label.getHeight(), 18.0f);
    EXPECT_TRUE(label.isBold());
    EXPECT_FALSE(OsmerinLookAndFeel::labelFont(15.0f, false).isBold());

    const auto mono = OsmerinLookAndFeel::monoFont(16.0f, true);
    EXPECT_EQ(mono.getTypefaceName(), juce::Font::getDefaultMonospacedFontName());
    EXPECT_TRUE(mono.isBold());

    // The names resolve to installed faces: text must have width.
    EXPECT_GT(label.getStringWidthFloat("OSMERIN"), 10.0f);
    EXPECT_GT(mono.getStringWidthFloat(juce::String(juce::CharPointer_UTF8("\xe2\x97\x8b"))), 1.0f);
}

TEST(OsmerinLookAndFeel, TextButtonFontSizeFollowsTheButtonHeight)
{
    OsmerinLookAndFeel lf;
    juce::TextButton button;
    // The size is half the height in whole pixels, held between 14 and 16: 31 gives 15, while 20
    // would give 10 and is raised to 14.
    const std::pair<int, float> cases[] = { { 20, 14.0f }, { 27, 14.0f }, { 28, 14.0f }, { 30, 15.0f },
                                            { 31, 15.0f }, { 32, 16.0f }, { 60, 16.0f } };
    for (const auto& [height, size] : cases)
    {
        const auto font = lf.getTextButtonFont(button, height);
        EXPECT_FLOAT_EQ(font.getHeight(), size) << "height " << height;
        EXPECT_TRUE(font.isBold()) << "height " << height;
    }
}

TEST(OsmerinLookAndFeel, ToggleRingShrinksWithLowButtonsAndLosesItsDot)
{
    OsmerinLookAndFeel lf;
    juce::ToggleButton button;
    button.setLookAndFeel(&lf);
    button.setToggleState(true, juce::dontSendNotification);

    // 24 px high: a 20 px ring from x 2 (centre 12, 12) with a filled dot.
    button.setSize(120, 24);
    // The ring is 4 px lower than the button: 24 - 4 = 20 px, so its centre is at 2 + 10 = 12.
    auto image = render(button);
    EXPECT_TRUE(near(image.getPixelAt(12, 12), kAccent)) << "dot at the centre";
    EXPECT_GT(maxRed(image, 12, 12, 1, 3), 120) << "top of the ring";
    EXPECT_LT(maxRed(image, 0, 30, 0, 0), 20) << "nothing above the ring";

    // 10 px high: a 6 px ring from x 2 and no dot inside it.
    button.setSize(120, 10);
    image = render(button);
    // The 6 px ring has its centre at 2 + 3 = 5, so its left edge is looked for around x 2 in row
    // 5.
    EXPECT_GT(maxRed(image, 1, 3, 5, 5), 80) << "left of the small ring";
    EXPECT_FALSE(near(image.getPixelAt(5, 5), kAccent)) << "the small ring has no dot";
    button.setLookAndFeel(nullptr);
}

TEST(OsmerinLookAndFeel, LinearThumbStaysInsideTheTrackAndBipolarFillsFromTheCentre)
{
    OsmerinLookAndFeel lf;
    juce::Slider slider(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setLookAndFeel(&lf);
    slider.setRange(-1.0, 1.0);
    slider.setSize(240, 40);
    // Half of the 40 px height, so the scan runs along the middle of the track and through the
    // thumb.
    const int row = 20;

    const auto extent = [&](const juce::Image& image, auto matches)
    {
        // Both stay -1 when no pixel matches. Otherwise they are the outermost matching columns,
        // whatever lies between them.
        int first = -1, last = -1;
        for (int x = 0; x < image.getWidth(); ++x)
            if (matches(image.getPixelAt(x, row)))
            {
                if (first < 0)
                    first = x;
                last = x;
            }
        return std::pair<int, int>(first, last);
    };
    const auto isAccent = [](juce::Colour c) { return near(c, kAccent); };
    const auto isDrawn = [](juce::Colour c) { return c.getBrightness() > 0.15f; };

    // At the ends the thumb (diameter 14) sits 7 px inside the track's ends.
    slider.setValue(-1.0);
    auto image = render(slider);
    // At the minimum the thumb must start where the drawing starts. A thumb centred on the end of
    // the track would stick out by half its diameter.
    EXPECT_NEAR(extent(image, isAccent).first, extent(image, isDrawn).first, 1) << "minimum";
    slider.setValue(1.0);
    image = render(slider);
    EXPECT_NEAR(extent(image, isAccent).second, extent(image, isDrawn).second, 1) << "maximum";

    // At the centre value a bipolar slider has no fill beyond the thumb; a
    // plain one fills from the left.
    slider.setValue(0.0);
    // Measures the track from the picture instead of assuming its margins, and takes the middle as
    // the place of the value 0.
    const auto [trackLeft, trackRight] = extent(render(slider), isDrawn);
    const int centre = (trackLeft + trackRight) / 2;
    // 20 px is well clear of the thumb's 7 px radius, so this pixel shows the fill or the bare
    // track.
    EXPECT_TRUE(near(render(slider).getPixelAt(centre - 20, row), kAccent)) << "plain fill";
    // The slider's range stays the same; the property alone switches the way the fill is drawn.
    slider.getProperties().set(OsmerinLookAndFeel::bipolarProperty, true);
    image = render(slider);
    EXPECT_TRUE(near(image.getPixelAt(centre - 20, row), kTrack)) << "bipolar: track left of the thumb";
    EXPECT_TRUE(near(image.getPixelAt(centre + 20, row), kTrack)) << "bipolar: track right of the thumb";
    EXPECT_TRUE(near(image.getPixelAt(centre, row), kAccent)) << "bipolar: thumb at the centre";
    slider.setLookAndFeel(nullptr);
}

TEST(OsmerinLookAndFeel, FocusedComboBoxShowsTheBrightOutline)
{
    OsmerinLookAndFeel lf;
    juce::Component holder;
    // The first checks need an unfocused box, and a holder that accepts focus gives it another
    // place to go.
    holder.setWantsKeyboardFocus(true);
    holder.setLookAndFeel(&lf);
    juce::ComboBox box;
    box.setWantsKeyboardFocus(true);
    box.setColour(juce::ComboBox::outlineColourId, juce::Colours::red);
    box.setColour(juce::ComboBox::backgroundColourId, juce::Colours::black);
    holder.addAndMakeVisible(box);
    box.setBounds(10, 10, 160, 34);

    osmerin::test::DesktopWindow window(holder, 200, 60);
    // Column 0 at half of the 34 px height lies on the left outline, away from the rounded corners
    // and the text.
    const auto edge = [&] { return box.createComponentSnapshot(box.getLocalBounds()).getPixelAt(0, 17); };
    EXPECT_GT(edge().getRed(), 100) << "unfocused: the box's own outline";
    EXPECT_LT(edge().getGreen(), 60);

    box.grabKeyboardFocus();
    ASSERT_TRUE(box.hasKeyboardFocus(false));
    // The tolerance is wide for a thin, blended line, yet the red outline would still fail: it is
    // 25 + 220 + 194 = 439 away from this colour.
    EXPECT_TRUE(near(edge(), 0xffe6dcc2, 120)) << "focused: bright outline";
    holder.setLookAndFeel(nullptr);
}

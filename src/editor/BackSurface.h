#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class OsmerinProcessor;

// Page 2: the 24-route modulation matrix in two banks of twelve rows, each
// with source, target, bipolar depth, state and CLEAR; drivable from the
// keyboard alone (arrows select, Enter edits, Escape steps back).
class BackSurface : public juce::Component, public juce::KeyListener
{
public:
    enum class KeyboardMode
    {
        RowNavigation = 0,
        FieldEdit = 1,
    };

    struct Row
    {
        int slot = 0;
        std::unique_ptr<juce::ComboBox> source, target;
        std::unique_ptr<juce::Slider> depth;
        std::unique_ptr<juce::TextButton> clear;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> sourceAttachment,
            targetAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> depthAttachment;
        std::unique_ptr<juce::ParameterAttachment> depthWatcher;
        // Source and target decide the state column as much as the depth does.
        std::unique_ptr<juce::ParameterAttachment> sourceWatcher, targetWatcher;
        // The tree's raw values the state column reads; null when the slot has no parameters.
        const std::atomic<float>* sourceValue = nullptr;
        const std::atomic<float>* targetValue = nullptr;
        const std::atomic<float>* depthValue = nullptr;
        juce::Rectangle<int> bounds, slotLabelArea, stateArea;
    };

    static constexpr int kNumSlots = 24;
    static constexpr int kEmpty = 0, kZero = 1, kActive = 2;
    static const char* const kSlotStateNames[3];

    BackSurface(OsmerinProcessor& processor, std::function<void()> onReturnToDetail);
    ~BackSurface() override;

    int getSlotState(int slot) const;
    void setKeyboardMode(KeyboardMode mode);

    bool keyPressed(const juce::KeyPress& key) override;
    bool keyPressed(const juce::KeyPress& key, juce::Component* originatingComponent) override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // Read by the editor's tests.
    const std::vector<Row>& getRows() const { return rows; }
    int getSelectedSlot() const { return selectedSlot; }
    int getSelectedField() const { return selectedField; }
    KeyboardMode getKeyboardMode() const { return keyboardMode; }
    juce::TextButton& getReturnButton() const { return *returnButton; }
    juce::Rectangle<int> getLegendArea() const { return legendArea; }
    juce::Rectangle<int> getBankAHeaderArea() const { return bankAHeaderArea; }
    juce::Rectangle<int> getBankBHeaderArea() const { return bankBHeaderArea; }
    juce::Rectangle<int> getTitleArea() const { return titleArea; }
    juce::String getLegendText() const;

private:
    bool isCompact() const { return getWidth() < 1280; }
    void clearSlot(int slot);
    juce::Component* fieldWidget(int slot, int field) const;

    OsmerinProcessor& processor;
    std::function<void()> onReturnToDetail;
    std::unique_ptr<juce::TextButton> returnButton;
    std::vector<Row> rows;
    int selectedSlot = 1;
    int selectedField = 0;
    KeyboardMode keyboardMode = KeyboardMode::RowNavigation;
    juce::Rectangle<int> legendArea, bankAHeaderArea, bankBHeaderArea, titleArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BackSurface)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <utility>
#include <vector>

namespace Quelm
{

/** The kit's slider: sticky snap values with dead zones while dragging and
    on the wheel, a fixed step per wheel notch and per arrow key, optional
    texts for values, a text parser that accepts a decimal comma, a drag that
    can hide the pointer and run past the screen's edges, and a value popup
    whose parent is found through the component property "sliderPopupParent". */
class SliderEx : public juce::Slider
{
public:
    SliderEx();
    explicit SliderEx (const juce::String& name);

    void setSnapValue (double value, double zoneFraction);
    void setSnapValues (const juce::Array<double>& values, double zoneFraction);
    void clearSnapValues();
    bool hasSnapValues() const { return ! snapValues.isEmpty(); }

    void setSnapWheelToValues (bool shouldSnap) { wheelSnapsToValues = shouldSnap; }

    /** step > 0 switches a fixed wheel step on (fineStep with shift); otherwise off. */
    void setWheelStep (float step, float fineStep);

    void setKeyStep (float step);
    float getKeyStep() const;

    void setAuxiliaryValue (double value);
    double getAuxiliaryValue() const { return auxiliaryValue; }

    int getNumValueTexts() const { return valueTexts.size(); }

    /** Applied last to every snapped value. */
    std::function<double (double, juce::Slider::DragMode)> snapFunction;

    /** Shown instead of numbers: the entry at the value as an integer. */
    juce::StringArray valueTexts;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void parentHierarchyChanged() override;
    void lookAndFeelChanged() override;
    void enablementChanged() override;
    bool keyPressed (const juce::KeyPress&) override;
    double getValueFromText (const juce::String&) override;
    juce::String getTextFromValue (double) override;
    double snapValue (double attemptedValue, juce::Slider::DragMode) override;

private:
    static constexpr int normalSensitivity = 250;
    static constexpr int fineSensitivity = 2000;

    void initialise();
    bool usesUnboundedDrag (const juce::MouseEvent&);
    double dragAxisPosition (juce::Point<float>) const;
    juce::Point<float> withDragAxisPosition (juce::Point<float>, double position) const;
    juce::MouseEvent withPosition (const juce::MouseEvent&, double position) const;
    void beginSnapDrag (const juce::MouseEvent&);
    void updateDragMap();
    void stepWheel (const juce::MouseEvent&, const juce::MouseWheelDetails&, float step);
    double snapInWheel (double attempted);

    bool inWheel = false;
    double zoneFraction = 0.15;
    juce::Array<double> snapValues;
    double auxiliaryValue = 0.0;
    int dragSensitivity = normalSensitivity;
    juce::Time holdUntil;
    std::vector<std::pair<double, double>> dragMap;
    double anchorPosition = 0.0;
    double pixelsPerUnit = 1.0;
    double lastDragPosition = 0.0;
    double jumpOffset = 0.0;
    juce::Point<float> savedPointerPosition;
    float keyStep = 0.0f;
    bool keyStepSet = false;
    bool wheelSnapsToValues = false;
    float wheelStep = 0.0f, fineWheelStep = 0.0f;
    bool wheelStepOn = false;
    float currentWheelStep = 0.0f;
    float wheelAccumulator = 0.0f;
    juce::Time lastWheelTime;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SliderEx)
};

} // namespace Quelm

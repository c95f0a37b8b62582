/*
 * Binds the base bar to the progress value inherited beside it.
 */
#include "widgets/controls/ProgressBarEx.h"

namespace Quelm
{

ProgressBarEx::ProgressBarEx() : juce::ProgressBar (ProgressBarValue::progress) { }

} // namespace Quelm

#pragma once

#include "widgets/look/LookAndFeel.h"

/** The application's look-and-feel, made the default of the whole program.

    For now the kit's look-and-feel as it is; the application's own button,
    switch, progress-bar and modal drawing come with the views that use them.
*/
class GUI_LookAndFeel : public Quelm::LookAndFeel
{
public:
    GUI_LookAndFeel();
};

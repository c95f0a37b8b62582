#include <juce_core/juce_core.h>

// The application's window and start-up flow are built on top of the product
// manager; until then this entry only says which build it is.
int main()
{
    std::printf ("Quelm Ardeno 3.1.11 (Linux build): the application window is not part of this build yet.\n");
    return 0;
}

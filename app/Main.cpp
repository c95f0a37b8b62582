#include "app/ArdenoApplication.h"

int main (int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
    {
        return new ArdenoApplication();
    };

    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}

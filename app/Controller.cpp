#include "app/Controller.h"

#include "app/MainComponent.h"

Controller::Controller (MainComponent& mainComponentToUse, ProductManager& productManagerToUse)
    : mainComponent (mainComponentToUse),
      productManager (productManagerToUse)
{
}

void Controller::download (int productId)
{
    productManager.download (productId, false);
}

void Controller::cancelDownload (int productId)
{
    productManager.cancelDownload (productId, false);
}

void Controller::showError (juce::Component* from, const juce::String& text)
{
    MainComponent::showDialogFor (from, "Error", text, "OK");
}

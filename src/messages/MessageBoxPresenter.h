#pragma once

#include "messages/Messages.h"

// Shows each message as a modal QMessageBox with an OK button (a question with its own buttons,
// the first the default), over the active window.
// A message without a title shows the application's title. main() installs one for the run.
class MessageBoxPresenter : public MessagePresenter {
public:
    void present(const Message& message) override;
    int ask(const Message& message) override;
};

#pragma once
// Message boxes and the credentials prompt as Qt dialogs. Safe from any
// thread: a call from a worker runs the dialog on the window thread and
// waits for the answer there.
//
// An owner pointer in a request is the QWidget* of the owner window.

#include "platform/MessageBox.h"

#include <QObject>

namespace platform {

class QtMessageBoxes : public QObject, public MessageBoxes {
    Q_OBJECT
public:
    // Create on the window thread, after the QApplication.
    QtMessageBoxes();

    MsgResult Show(const MessageRequest& request) override;
    bool AskCredentials(const CredentialsRequest& request, std::string& user, std::string& password) override;

private:
    MsgResult ShowOnWindowThread(const MessageRequest& request);
    bool AskOnWindowThread(const CredentialsRequest& request, std::string& user, std::string& password);
};

}  // namespace platform

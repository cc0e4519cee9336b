#pragma once
// The account password change: the window that asks for the new password
// twice, and the "/newadminpass" flow that has the server change it.

#include "core/server/ChangePassThread.h"

#include <QDialog>

#include <memory>
#include <string>

namespace Ui {
class PasswordWindow;
}

namespace server {

class OrvanServer;

class PasswordWindow : public QDialog {
    Q_OBJECT
public:
    explicit PasswordWindow(QWidget* owner = nullptr);
    ~PasswordWindow() override;

    // The new password as typed, blanks included.
    std::string NewPassword() const;

    // OK is enabled exactly when both texts, trimmed, are equal (letter case
    // counts); while they differ, a line under them says so.
    void EditPassChange();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::PasswordWindow> ui;
};

// The "/newadminpass" flow: asks for the new password; on OK sends its digest
// on a ChangePassThread (which waits `delayMs` first) while the busy window is
// shown; once the server said OK, keeps the digest as the account password,
// stores the account record and says so. True when the password was changed.
bool ChangeAccountPassword(OrvanServer& server, int delayMs = ChangePassThread::kDefaultDelayMs);

}  // namespace server

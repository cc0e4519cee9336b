/*
 * Maps the platform's message and credentials requests onto Qt dialogs. Show and AskCredentials
 * pass the work to RunOnThreadOf with this object, so the dialog runs on the thread the object
 * lives on and the caller waits until it closes. Their lambdas capture the results by reference,
 * which holds only because that call blocks until the lambda has run. The helpers translate the
 * platform enums into Qt icons and buttons, translate the pressed button back, and pick the owner
 * window.
 */
#include "platform/qt/QtMessageBoxes.h"

#include "platform/qt/QtPlatform.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMessageBox>
#include <QVBoxLayout>

namespace platform {
namespace {

QWidget* OwnerOf(void* owner)
{
    // QApplication::activeWindow is null when no window of the program is active; the dialog then
    // has no parent.
    return owner ? static_cast<QWidget*>(owner) : QApplication::activeWindow();
}

QMessageBox::Icon QtIcon(MsgIcon icon)
{
    switch (icon) {
    case MsgIcon::None:
        return QMessageBox::NoIcon;
    case MsgIcon::Error:
        return QMessageBox::Critical;
    case MsgIcon::Warning:
        return QMessageBox::Warning;
    case MsgIcon::Information:
        return QMessageBox::Information;
    case MsgIcon::Question:
        return QMessageBox::Question;
    }
    // Reached only for a value outside the enum: no icon then.
    return QMessageBox::NoIcon;
}

// What the icon says, for a screen reader.
QString IconName(MsgIcon icon)
{
    switch (icon) {
    case MsgIcon::None:
        break;
    case MsgIcon::Error:
        return QObject::tr("Error");
    case MsgIcon::Warning:
        return QObject::tr("Warning");
    case MsgIcon::Information:
        return QObject::tr("Information");
    case MsgIcon::Question:
        return QObject::tr("Question");
    }
    // MsgIcon::None, like any unlisted value, has an empty accessible name.
    return QString();
}

QMessageBox::StandardButtons QtButtons(MsgButtons buttons)
{
    switch (buttons) {
    case MsgButtons::Ok:
        return QMessageBox::Ok;
    case MsgButtons::OkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case MsgButtons::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case MsgButtons::RetryCancel:
        return QMessageBox::Retry | QMessageBox::Cancel;
    }
    // Reached only for a value outside the enum: a lone OK button then.
    return QMessageBox::Ok;
}

MsgResult ResultOf(int button)
{
    switch (button) {
    case QMessageBox::Ok:
        return MsgResult::Ok;
    case QMessageBox::Cancel:
        return MsgResult::Cancel;
    case QMessageBox::Retry:
        return MsgResult::Retry;
    case QMessageBox::Yes:
        return MsgResult::Yes;
    case QMessageBox::No:
        return MsgResult::No;
    // Any button not mapped above counts as Cancel.
    default:
        return MsgResult::Cancel;
    }
}

}  // namespace

QtMessageBoxes::QtMessageBoxes() = default;

MsgResult QtMessageBoxes::Show(const MessageRequest& request)
{
    MsgResult result = MsgResult::None;
    // result is written on the window thread and read here only after RunOnThreadOf has returned.
    RunOnThreadOf(this, [&] { result = ShowOnWindowThread(request); });
    return result;
}

bool QtMessageBoxes::AskCredentials(const CredentialsRequest& request, std::string& user, std::string& password)
{
    bool accepted = false;
    // user and password are also written through their references on the window thread, before
    // this call returns.
    RunOnThreadOf(this, [&] { accepted = AskOnWindowThread(request, user, password); });
    return accepted;
}

MsgResult QtMessageBoxes::ShowOnWindowThread(const MessageRequest& request)
{
    QMessageBox box(QtIcon(request.icon), QString::fromStdString(request.caption),
                    QString::fromStdString(request.text), QtButtons(request.buttons), OwnerOf(request.owner));
    // Texts carry paths and server answers: never read them as markup.
    box.setTextFormat(Qt::PlainText);
    // The icon label is found by Qt's internal object name; without it the box just has no spoken
    // icon name.
    if (auto* icon = box.findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label")))
        icon->setAccessibleName(IconName(request.icon));
    if (request.topmost)
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Shown, raised and activated before exec, so the box comes in front and takes focus; exec
    // then runs the modal loop on the already visible box.
    if (request.foreground) {
        box.show();
        box.raise();
        box.activateWindow();
    }
    return ResultOf(box.exec());
}

bool QtMessageBoxes::AskOnWindowThread(const CredentialsRequest& request, std::string& user, std::string& password)
{
    QDialog dialog(OwnerOf(request.owner));
    dialog.setObjectName("CredentialsDialog");
    dialog.setWindowTitle(QString::fromStdString(request.caption));
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);

    // The widgets are children of the stack dialog and are deleted with it when the function
    // returns.
    auto* text = new QLabel(QString::fromStdString(request.text), &dialog);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    auto* userEdit = new QLineEdit(QString::fromStdString(request.user), &dialog);
    userEdit->setObjectName("EditUser");
    auto* passwordEdit = new QLineEdit(&dialog);
    passwordEdit->setObjectName("EditPassword");
    passwordEdit->setEchoMode(QLineEdit::Password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // The buttons get translatable texts with their own mnemonics in place of Qt's standard texts.
    buttons->button(QDialogButtonBox::Ok)->setText(QObject::tr("&OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QObject::tr("&Cancel"));

    auto* fields = new QFormLayout;
    fields->addRow(QObject::tr("&User name:"), userEdit);
    fields->addRow(QObject::tr("&Password:"), passwordEdit);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(text);
    layout->addLayout(fields);
    layout->addWidget(buttons);
    (request.user.empty() ? userEdit : passwordEdit)->setFocus();

    // A cancelled dialog leaves user and password as they were.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Read before returning, while the dialog and its fields still exist.
    user = userEdit->text().toStdString();
    password = passwordEdit->text().toStdString();
    return true;
}

}  // namespace platform

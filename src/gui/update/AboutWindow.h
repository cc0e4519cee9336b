#pragma once
// The about box: the program's version, the legal notice with the account
// holder, links to the company's web site and e-mail contacts, the system
// information, the product manual and the update check.

#include "gui/update/QtUpdateWindow.h"

#include <QDialog>

#include <memory>
#include <string>

class QLabel;
class QColor;

namespace Ui {
class AboutWindow;
}

namespace update {

class Updater;

// "Version 1.1.4" for the version block of `programFile`; empty when it
// cannot be read.
std::string VersionLabelText(const std::string& programFile);

// The fixed legal notice that follows "Warning:".
extern const char* const kLegalNotice;
inline constexpr const char* kManualAddress = "https://www.orvanta.example/manuals/jxdwriter.pdf";

class AboutWindow : public QDialog {
    Q_OBJECT
public:
    // The dialog result of "Check for updates...": the classic Yes.
    static constexpr int kCheckForUpdates = 6;

    explicit AboutWindow(QWidget* owner);
    ~AboutWindow() override;

    // The box as the window an update check started from "/about" changes.
    UpdateWindow& UpdateView() { return m_updateView; }

    // Disables OK and "Check for updates..." while a check started from the
    // box runs; the check enables OK again when it ends.
    void BlockForUpdateCheck();

    // Refuses to close while OK is disabled.
    void done(int result) override;

    void ButtOKClick();
    void ButtUpdateClick();
    void Button2Click();
    void ButtManualClick();
    void LblWWWClick(QLabel* label);

protected:
    // Clicks on the link labels and the colour under the pointer.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Opens centred on its owner (on the screen without a shown one).
    void showEvent(QShowEvent* event) override;
    // Writes the notice again in colours of the new scheme.
    void changeEvent(QEvent* event) override;

private:
    // The notice: "Warning:", the legal text and the licensee, each in a
    // colour that reads on the notice's background.
    void WriteNotice();
    void AppendNotice(const QString& text, const QColor& colour, bool bold);

    QString m_licensee;

    std::unique_ptr<Ui::AboutWindow> ui;
    QtUpdateWindow m_updateView;
};

// Where the about box was opened from.
enum class AboutOrigin {
    MainWindowButton,  // the check's progress goes to the main window
    AboutVerb,         // "/about": the box comes back as the progress window
};

// The main window's "About..." and the "/about" verb: shows the box and, when
// "Check for updates..." closed it, starts the update check.
void ButtAboutClick(Updater& updater, QWidget* mainWindow, AboutOrigin origin);

}  // namespace update

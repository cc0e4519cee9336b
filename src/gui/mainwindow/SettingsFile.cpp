// The "Settings" section of the settings file: the document settings last
// used on this machine. LoadSettings fills the settings pages and the template
// record once, before the first document is listed; SaveSettings writes what
// the pages show, at every Publish.

#include "gui/mainwindow/SettingsFile.h"

#include "common/Text.h"
#include "platform/Ini.h"
#include "platform/MessageBox.h"
#include "gui/mainwindow/MainWindow.h"
#include "gui/mainwindow/RecordText.h"
#include "ui_MainWindow.h"

#include <algorithm>
#include <cmath>

namespace settings {

// Packs a colour into one integer: red in the low byte, green in the next, blue in the third, and
// the top byte left zero. Pure red (255, 0, 0) gives 0x0000FF = 255, and pure blue gives 0xFF0000
// = 16711680. Alpha is dropped, and a colour in another spec is first converted to RGB.
std::int32_t ColourCode(const QColor& colour)
{
    const QColor rgb = colour.toRgb();
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(rgb.red()) |
                                     static_cast<std::uint32_t>(rgb.green()) << 8 |
                                     static_cast<std::uint32_t>(rgb.blue()) << 16);
}

// The reverse of ColourCode: the low three bytes become red, green and blue, and the top byte is
// ignored. 0x00FF00 gives (0, 255, 0). The cast to unsigned keeps the bit pattern of a negative
// code, so the shifts do not carry its sign.
QColor ColourOfCode(std::int32_t code)
{
    const auto value = static_cast<std::uint32_t>(code);
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>(value >> 8 & 0xFF),
                  static_cast<int>(value >> 16 & 0xFF));
}

namespace {

// Day number 0 is this date at midnight. Day number 1 is the day after it, and the fraction of a
// day number is the time of day.
const QDate kDayZero(1899, 12, 30);
constexpr double kMsPerDay = 24.0 * 60 * 60 * 1000;
// 1 January of the year 1 and 31 December 9999: the dates a day number can
// stand for.
constexpr double kFirstDay = -693593;
constexpr double kLastDay = 2958465;

}  // namespace

// Counts whole days from day zero to the local date, then adds the milliseconds since midnight as
// a fraction of a day. For example, 2 January 1900 at 06:00 local gives 3 + 21600000 / 86400000 =
// 3.25. The moment is turned into local time first, so the same instant can give different numbers
// in different time zones.
double DayNumber(const QDateTime& moment)
{
    const QDateTime local = moment.toLocalTime();
    return static_cast<double>(kDayZero.daysTo(local.date())) + local.time().msecsSinceStartOfDay() / kMsPerDay;
}

// A NaN or infinite number becomes day zero at midnight. A number outside the range is clamped to
// the first or the last day, and the last day keeps nearly all of its time.
QDateTime DateTimeOfDayNumber(double dayNumber)
{
    // The whole days count from day zero; the fraction is the time of day,
    // also for days before day zero.
    if (!std::isfinite(dayNumber))
        dayNumber = 0;
    dayNumber = std::clamp(dayNumber, kFirstDay, kLastDay + 0.99999);
    // The whole days and the time are split by sign. For example, -1.25 gives the days -1 and the
    // fraction 0.25, which is 29 December 1899 at 06:00.
    const double days = std::trunc(dayNumber);
    const double fraction = std::fabs(dayNumber - days);
    // Rounding a fraction just below 1 could give a full 86400000 ms, which is no time of day. The
    // cap keeps it at 23:59:59.999, on the same day.
    const int ms = qMin(static_cast<int>(std::lround(fraction * kMsPerDay)), static_cast<int>(kMsPerDay) - 1);
    return QDateTime(kDayZero.addDays(static_cast<qint64>(days)), QTime::fromMSecsSinceStartOfDay(ms));
}

}  // namespace settings

using settings::SetFieldText;

// --- The page walker -----------------------------------------------------------

void MainWindow::SaveSheetControls(QWidget* page, platform::IniFile& file, const char* section)
{
    // Only the page's direct children are walked, in child order, and each is tested against the
    // four kinds in turn. A check box is written as 1 or 0, a combo box as its current index, a
    // spin box as its value and a line edit as its text. Any other kind of child, such as a radio
    // button or a multi-line text, is not written.
    for (QObject* child : page->children()) {
        const std::string key = child->objectName().toStdString();
        if (auto* check = qobject_cast<QCheckBox*>(child))
            file.WriteInteger(section, key, check->isChecked() ? 1 : 0);
        else if (auto* combo = qobject_cast<QComboBox*>(child))
            file.WriteInteger(section, key, combo->currentIndex());
        else if (auto* spin = qobject_cast<QSpinBox*>(child))
            file.WriteInteger(section, key, spin->value());
        else if (auto* edit = qobject_cast<QLineEdit*>(child))
            file.WriteString(section, key, edit->text().toStdString());
    }
}

// Each key's default is the control's current value, so a key the file lacks leaves the control as
// it is. The walk mirrors SaveSheetControls, so the same kinds of control are read back under the
// same object names.
void MainWindow::LoadSheetControls(QWidget* page, platform::IniFile& file, const char* section)
{
    for (QObject* child : page->children()) {
        const std::string key = child->objectName().toStdString();
        if (auto* check = qobject_cast<QCheckBox*>(child)) {
            check->setChecked(file.ReadInteger(section, key, check->isChecked() ? 1 : 0) != 0);
        } else if (auto* combo = qobject_cast<QComboBox*>(child)) {
            // A saved index outside the combo's items is ignored, and the current choice stays.
            const int index = file.ReadInteger(section, key, combo->currentIndex());
            if (index >= 0 && index < combo->count())
                combo->setCurrentIndex(index);
        } else if (auto* spin = qobject_cast<QSpinBox*>(child)) {
            // A value outside the spin box's range is replaced by the minimum, not clamped to the
            // nearer end. With a range of 1 to 100, a saved 500 shows 1.
            const int value = file.ReadInteger(section, key, spin->value());
            spin->setValue(value < spin->minimum() || value > spin->maximum() ? spin->minimum() : value);
        } else if (auto* edit = qobject_cast<QLineEdit*>(child)) {
            edit->setText(QString::fromStdString(file.ReadString(section, key, edit->text().toStdString())));
        }
    }
}

// --- The controls and the pages' values ------------------------------------------

namespace {

// Copies the font's name, charset, height and style code into the page. PageToFont sets the same
// four fields back, so a font goes through the settings file unchanged.
void FontToPage(const WatermarkFont& font, settings::PageFont& page)
{
    page.name = font.Name().toStdString();
    page.charset = font.Charset();
    page.height = font.Height();
    page.style = font.StyleCode();
}

void PageToFont(const settings::PageFont& page, WatermarkFont& font)
{
    font.SetName(QString::fromStdString(page.name));
    font.SetCharset(page.charset);
    font.SetHeight(page.height);
    font.SetStyleCode(page.style);
}

// The signed colour code is reinterpreted as unsigned for the page's colour fields. SetColour
// casts it back, and the bit pattern is kept both ways.
std::uint32_t Colour(const ColorBox* box)
{
    return static_cast<std::uint32_t>(settings::ColourCode(box->color()));
}

void SetColour(ColorBox* box, std::uint32_t colour)
{
    box->setColor(settings::ColourOfCode(static_cast<std::int32_t>(colour)));
}

// A multi-line control's text in the record's CR LF form, as the page fields that hold lines store
// it.
std::string Lines(const QPlainTextEdit* memo)
{
    return settings::ToCrLf(memo->toPlainText());
}

}  // namespace

// Reads every settings control into the page. ControlsFromPage is its mirror, field by field, so a
// field added to one must be added to the other.
void MainWindow::PageFromControls(settings::SettingsPage& p) const
{
    p.fullScreen = ui->CheckDSFullScreen->isChecked();
    p.hideBookmarks = ui->CheckDSHideBookmark->isChecked();
    p.enforceDisplay = ui->CheckDSEnforce->isChecked();
    p.pageView = ui->CmbDSPageView->currentIndex();
    p.viewerSizeOn = ui->CheckDSWinSize->isChecked();
    p.viewerWidth = ui->SpinDSViewerWidth->value();
    p.viewerHeight = ui->SpinDSViewerHeight->value();
    p.zoomChoice = ui->CmbDSZoomFactor->currentIndex();
    p.zoomPercent = ui->SpinDSZoomFactor->value();
    p.openAtPage = ui->SpinDSOpenAtPage->value();

    p.viewTextOn = ui->CheckAddTextWView->isChecked();
    p.accessDeniedMessage = Lines(ui->MemAccessdenied);
    p.viewText = Lines(ui->MemWCustomText);
    p.splash = ui->EditSplash->text().toStdString();
    p.printAllowed = ui->CheckAllowPrint->isChecked();
    p.printLimitOn = ui->CheckLimitPrinting->isChecked();
    p.printLimit = ui->SpinPrintLimit->value();
    p.userCanPrint = ui->CmbUserCanPrint->currentIndex();
    p.macDisallowed = ui->CheckDisallowMac->isChecked();
    p.viewLimitOn = ui->CheckLimitViews->isChecked();
    p.viewLimit = ui->SpinViewsLimit->value();
    p.viewTextNotOnFirstPage = ui->CheckNoWatermarkOnFirstPage->isChecked();
    p.thinClientAllowed = ui->CheckNoRemoteView->isChecked();
    p.screenCaptureAllowed = ui->CheckAllowScreenCapt->isChecked();
    p.enhancedScreenProtection = ui->CheckEnchScreenCapt->isChecked();
    p.viewTextOrder = ui->CmbWOrder->currentIndex();
    p.viewWatermarkOn = ui->CheckDocWatermark->isChecked();
    p.printWatermarkOn = ui->CheckPrintWatermark->isChecked();
    p.viewAddUserName = ui->CheckWUser->isChecked();
    p.viewAddDateTime = ui->CheckWDateTime->isChecked();
    p.viewTextPosition = ui->ComboWPosition->currentIndex();
    p.viewWordWrap = ui->CheckWWordWrap->isChecked();
    FontToPage(FontDialog1, p.viewFont);
    p.viewTextColour = Colour(ui->ColorBoxWTextColor);
    p.viewBackColour = Colour(ui->ColorBoxWBackColor);
    p.viewBackTransparent = ui->CheckWTranspBack->isChecked();
    p.viewImageOn = ui->CheckWAddImage->isChecked();
    p.viewImage = ui->EditWImage->text().toStdString();
    p.viewImagePosition = ui->ComboWImagePos->currentIndex();
    p.viewImageOpacity = ui->TrackWOpacity->value();
    p.viewTextOpacity = ui->TrackWTextOpacity->value();

    // The radios are tested in the order At, then After. When neither is checked, the expiry is
    // Never, even if the Never radio is not checked either.
    p.expiry = ui->RadioExpAt->isChecked()      ? settings::SettingsPage::Expiry::At
               : ui->RadioExpAfter->isChecked() ? settings::SettingsPage::Expiry::After
                                                : settings::SettingsPage::Expiry::Never;
    // The picker's date is kept whatever the expiry choice, so a date chosen earlier survives a
    // switch to Never and back.
    p.expiryDate = settings::DayNumber(ui->DateExpAt->dateTime());
    p.expiryAfterDays = ui->SpinExpDays->value();
    // As with the expiry, EachTime is tested first, then Every, and anything else is Never.
    p.validity = ui->RadioCheckEachTime->isChecked() ? settings::SettingsPage::Validity::EachTime
                 : ui->RadioCheckEvery->isChecked()  ? settings::SettingsPage::Validity::Every
                                                     : settings::SettingsPage::Validity::Never;
    p.validityDays = ui->SpinCheckValidity->value();

    p.accessChoice = ui->CmbDocAccess->currentIndex();
    // The publication is 0 unless access choice 2 is made, a row of the publication list is
    // selected and a server client exists.
    p.publicationId = 0;
    const QList<QTreeWidgetItem*> chosen = ui->LvPublications->selectedItems();
    if (p.accessChoice == 2 && !chosen.isEmpty() && m_server) {
        // The row is the selected item's place in the list, used as an index into the server's
        // publication ids. A -1 from indexOfTopLevelItem turns into a huge size_t here, so it
        // fails the bound check, as does a row beyond the ids. In both cases the id stays 0.
        const auto row = static_cast<std::size_t>(ui->LvPublications->indexOfTopLevelItem(chosen.first()));
        if (row < m_server->PublicationIds().size())
            p.publicationId = static_cast<std::int32_t>(common::Atol(m_server->PublicationIds()[row]));
    }

    p.viewImageOrder = ui->CmbWImageOrder->currentIndex();
    p.viewImageNotOnFirstPage = ui->CheckNoImageWatermarkOnFirstPage->isChecked();
    p.printTextOn = ui->CheckAddTextWPrint->isChecked();
    p.printText = Lines(ui->MemPrnWText);
    p.printTextPosition = ui->ComboWPrnPosition->currentIndex();
    p.printTextOpacity = ui->TrackWPrnTextOpacity->value();
    p.printWordWrap = ui->CheckWPrnWordWrap->isChecked();
    FontToPage(FontDialogPrint, p.printFont);
    p.printTextColour = Colour(ui->ColorBoxWPrnTextColor);
    p.printBackColour = Colour(ui->ColorBoxWPrnBackColor);
    p.printBackTransparent = ui->CheckWPrnTranspBack->isChecked();
    p.printTextOrder = ui->ComboWPrnOrder->currentIndex();
    p.printTextNotOnFirstPage = ui->CheckNoWatermarkOnFirstPagePrn->isChecked();
    p.printImageOn = ui->CheckWPrnAddImage->isChecked();
    p.printImage = ui->EditWPrnImage->text().toStdString();
    p.printImagePosition = ui->ComboWPrnImagePos->currentIndex();
    p.printImageOpacity = ui->TrackWPrnOpacity->value();
    p.printImageOrder = ui->ComboWImagePrnOrder->currentIndex();
    p.printImageNotOnFirstPage = ui->CheckNoWatermarkImageOnFirstPagePrn->isChecked();
    p.noAccessAfterPrints = ui->CheckNoAccessAfterPrint->isChecked();
    p.viewerLogo = ui->EditViewerLogo->text().toStdString();
}

// Sets every control from the page. Each setter can fire that control's change handlers as it
// goes, so the controls fill in this order.
void MainWindow::ControlsFromPage(const settings::SettingsPage& p)
{
    ui->CheckDSFullScreen->setChecked(p.fullScreen);
    ui->CheckDSHideBookmark->setChecked(p.hideBookmarks);
    ui->CheckDSEnforce->setChecked(p.enforceDisplay);
    ui->CmbDSPageView->setCurrentIndex(p.pageView);
    ui->CheckDSWinSize->setChecked(p.viewerSizeOn);
    ui->SpinDSViewerWidth->setValue(p.viewerWidth);
    ui->SpinDSViewerHeight->setValue(p.viewerHeight);
    ui->CmbDSZoomFactor->setCurrentIndex(p.zoomChoice);
    ui->SpinDSZoomFactor->setValue(p.zoomPercent);
    ui->SpinDSOpenAtPage->setValue(p.openAtPage);

    ui->CheckAddTextWView->setChecked(p.viewTextOn);
    ui->MemAccessdenied->setPlainText(settings::FromCrLf(p.accessDeniedMessage));
    ui->MemWCustomText->setPlainText(settings::FromCrLf(p.viewText));
    ui->EditSplash->setText(QString::fromStdString(p.splash));
    ui->CheckAllowPrint->setChecked(p.printAllowed);
    ui->CheckLimitPrinting->setChecked(p.printLimitOn);
    ui->SpinPrintLimit->setValue(p.printLimit);
    ui->CmbUserCanPrint->setCurrentIndex(p.userCanPrint);
    ui->CheckDisallowMac->setChecked(p.macDisallowed);
    ui->CheckLimitViews->setChecked(p.viewLimitOn);
    ui->SpinViewsLimit->setValue(p.viewLimit);
    ui->CheckNoWatermarkOnFirstPage->setChecked(p.viewTextNotOnFirstPage);
    ui->CheckNoRemoteView->setChecked(p.thinClientAllowed);
    ui->CheckAllowScreenCapt->setChecked(p.screenCaptureAllowed);
    ui->CheckEnchScreenCapt->setChecked(p.enhancedScreenProtection);
    ui->CmbWOrder->setCurrentIndex(p.viewTextOrder);
    ui->CheckDocWatermark->setChecked(p.viewWatermarkOn);
    ui->CheckPrintWatermark->setChecked(p.printWatermarkOn);
    ui->CheckWUser->setChecked(p.viewAddUserName);
    ui->CheckWDateTime->setChecked(p.viewAddDateTime);
    ui->ComboWPosition->setCurrentIndex(p.viewTextPosition);
    ui->CheckWWordWrap->setChecked(p.viewWordWrap);
    PageToFont(p.viewFont, FontDialog1);
    SetColour(ui->ColorBoxWTextColor, p.viewTextColour);
    SetColour(ui->ColorBoxWBackColor, p.viewBackColour);
    ui->CheckWTranspBack->setChecked(p.viewBackTransparent);
    ui->CheckWAddImage->setChecked(p.viewImageOn);
    ui->EditWImage->setText(QString::fromStdString(p.viewImage));
    ui->ComboWImagePos->setCurrentIndex(p.viewImagePosition);
    ui->TrackWOpacity->setValue(p.viewImageOpacity);
    ui->TrackWTextOpacity->setValue(p.viewTextOpacity);

    // The date is set before the expiry radios, so the date is already in place when a radio's
    // handler runs.
    ui->DateExpAt->setDateTime(settings::DateTimeOfDayNumber(p.expiryDate));
    ui->SpinExpDays->setValue(p.expiryAfterDays);
    // Each of the three expiry values checks its own radio. A value outside the enum checks none,
    // and the radios keep their state.
    switch (p.expiry) {
    case settings::SettingsPage::Expiry::Never:
        ui->RadioExpNever->setChecked(true);
        break;
    case settings::SettingsPage::Expiry::At:
        ui->RadioExpAt->setChecked(true);
        break;
    case settings::SettingsPage::Expiry::After:
        ui->RadioExpAfter->setChecked(true);
        break;
    }
    ui->SpinCheckValidity->setValue(p.validityDays);
    switch (p.validity) {
    case settings::SettingsPage::Validity::Never:
        ui->RadioCheckNever->setChecked(true);
        break;
    case settings::SettingsPage::Validity::Every:
        ui->RadioCheckEvery->setChecked(true);
        break;
    case settings::SettingsPage::Validity::EachTime:
        ui->RadioCheckEachTime->setChecked(true);
        break;
    }
    // Only the combo's index is set here. LoadSettings runs the access rule itself afterwards.
    ui->CmbDocAccess->setCurrentIndex(p.accessChoice);

    ui->CmbWImageOrder->setCurrentIndex(p.viewImageOrder);
    ui->CheckNoImageWatermarkOnFirstPage->setChecked(p.viewImageNotOnFirstPage);
    ui->CheckAddTextWPrint->setChecked(p.printTextOn);
    ui->MemPrnWText->setPlainText(settings::FromCrLf(p.printText));
    ui->ComboWPrnPosition->setCurrentIndex(p.printTextPosition);
    ui->TrackWPrnTextOpacity->setValue(p.printTextOpacity);
    ui->CheckWPrnWordWrap->setChecked(p.printWordWrap);
    PageToFont(p.printFont, FontDialogPrint);
    SetColour(ui->ColorBoxWPrnTextColor, p.printTextColour);
    SetColour(ui->ColorBoxWPrnBackColor, p.printBackColour);
    ui->CheckWPrnTranspBack->setChecked(p.printBackTransparent);
    ui->ComboWPrnOrder->setCurrentIndex(p.printTextOrder);
    ui->CheckNoWatermarkOnFirstPagePrn->setChecked(p.printTextNotOnFirstPage);
    ui->CheckWPrnAddImage->setChecked(p.printImageOn);
    ui->EditWPrnImage->setText(QString::fromStdString(p.printImage));
    ui->ComboWPrnImagePos->setCurrentIndex(p.printImagePosition);
    ui->TrackWPrnOpacity->setValue(p.printImageOpacity);
    ui->ComboWImagePrnOrder->setCurrentIndex(p.printImageOrder);
    ui->CheckNoWatermarkImageOnFirstPagePrn->setChecked(p.printImageNotOnFirstPage);
    ui->CheckNoAccessAfterPrint->setChecked(p.noAccessAfterPrints);
    ui->EditViewerLogo->setText(QString::fromStdString(p.viewerLogo));
}

// --- Loading -------------------------------------------------------------------

void MainWindow::LoadSettings()
{
    // The server client must exist here, since its settings file path is read without a null
    // check.
    platform::IniFile file(m_server->SettingsFile());
    core::DocumentSettings& t = m_parser->TemplateRecord();
    // The controls' values are the defaults of the keys the file lacks.
    settings::SettingsPage page;
    // The page starts as a copy of what the controls show, and ReadSection overwrites the keys the
    // file has. ReadSection also fills the template record, which later documents start from.
    PageFromControls(page);
    settings::ReadSection(file, page, t);

    // The date picker chooses from tomorrow on.
    ui->DateExpAt->setMinimumDateTime(QDateTime(QDate::currentDate().addDays(1), QTime(0, 0)));
    ControlsFromPage(page);

    // The access rule runs as for a choice of the program's (the publication
    // choice fetches the list); the saved publication is marked in the
    // template when the fetched list has it.
    CmbDocAccessChange();
    // The ids are read after CmbDocAccessChange, so they are the list that handler left, possibly
    // freshly fetched.
    const std::vector<std::string>& ids = m_server->PublicationIds();
    // One flag for each fetched id: true where the id's number equals the saved publication.
    std::vector<bool> marked;
    for (const std::string& id : ids)
        marked.push_back(common::Atol(id) == page.publicationId);
    // For example, with the ids {"7", "12"} and a saved publication of 12, the flags are {false,
    // true}. The template then gets the publications text for the second entry. With no match, an
    // empty list, a saved id of 0 or less, or another access choice, the template's publications
    // text is left as ReadSection set it.
    if (page.accessChoice == 2 && page.publicationId > 0 && ui->LvPublications->topLevelItemCount() > 0 &&
        std::find(marked.begin(), marked.end(), true) != marked.end())
        SetFieldText(t.publicationsText, PublicationsText(marked));
}

// --- Saving --------------------------------------------------------------------

void MainWindow::SaveSettings()
{
    // Unlike LoadSettings, the file is opened for writing with owner-only access.
    platform::IniFile file(m_server->SettingsFile(), platform::IniFile::Access::OwnerOnly);
    settings::SettingsPage page;
    PageFromControls(page);
    // The first selected document's record is written with the page, or null when no row is
    // selected. ButtOKClick calls this before it hides the window, at every Publish.
    const std::vector<int> selected = SelectedFileRows();
    const core::DocumentSettings* document = selected.empty() ? nullptr : &m_parser->Document(selected.front());
    std::string error;
    // A failed write only warns, in a box over this window, and the caller goes on publishing.
    if (!settings::WriteSection(file, page, document, error))
        platform::ShowMessage(error, "Warning", platform::MsgIcon::Warning, platform::MsgButtons::Ok, true,
                              static_cast<QWidget*>(this));
}

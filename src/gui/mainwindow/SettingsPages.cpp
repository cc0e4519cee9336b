// The settings pages of the main window: the edit copy (controls into the
// records of the selected documents), the selection copy (a record into the
// controls), and the rules of the pages' controls.

#include "common/Text.h"
#include "platform/Application.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "platform/Shell.h"
#include "platform/Utf.h"
#include "gui/mainwindow/MainWindow.h"
#include "gui/mainwindow/RecordText.h"
#include "gui/mainwindow/SettingsFile.h"
#include "ui_MainWindow.h"

#include <QFocusEvent>
#include <QValidator>
#include <QFontDialog>

#include <algorithm>

using settings::FieldText;
using settings::SetFieldText;
using settings::SetMemoField;
using settings::SetMemoText;

namespace {

// HelpPageAddress joins this base with one page name for each known help context. A context with
// no page gets an empty address, and ButtHelpDSClick then opens nothing.
const char* const kHelpBase = "https://help.orvanta.example/jxdwriter/";
// How long the status line says that a request was cancelled.
constexpr int kCancelledShownMs = 10000;

// The server's publication list goes straight into the window's list.
class PublicationRows : public server::PublicationListView {
public:
    // Keeps a pointer to the window's list and does not own it. Clear and AddRow write straight
    // into that list.
    explicit PublicationRows(QTreeWidget* list) : m_list(list) {}
    void Clear() override { m_list->clear(); }
    void AddRow(const std::string& name, const std::string& description) override
    {
        // Giving the list as parent hands the item to the tree, which deletes it on clear().
        // Column 0 holds the name and column 1 the description. PublicationsText reads the rows
        // back in the same shape, and ShowPublications builds them the same way.
        new QTreeWidgetItem(m_list, QStringList{QString::fromStdString(name), QString::fromStdString(description)});
    }

private:
    QTreeWidget* m_list;
};

// An index from a record that is out of range is ignored, so the combo keeps its current choice
// instead of going blank. Example: with 3 entries, an index of 5 or -1 leaves the combo on
// whatever the previous document showed.
void SelectIndex(QComboBox* combo, int index)
{
    if (index >= 0 && index < combo->count())
        combo->setCurrentIndex(index);
}

// An empty font name leaves the stored name as it was. Charset, size, height and style are always
// overwritten. nameSize is the array's size, taken with sizeof by both callers.
void CopyFontToRecord(const WatermarkFont& font, char* name, std::size_t nameSize, std::uint8_t& charset,
                      std::int32_t& size, std::int32_t& height, std::int32_t& style)
{
    if (!font.Name().isEmpty())
        common::CopyToArray(name, nameSize, font.Name().toStdString());
    // The cast keeps only the low 8 bits of the font's charset.
    charset = static_cast<std::uint8_t>(font.Charset());
    size = font.Size();
    height = font.Height();
    style = font.StyleCode();
}

// A stored style code replaces the font's style, so what is saved, shown and
// published is always the same style.
void CopyRecordToFont(WatermarkFont& font, const char* name, std::size_t nameSize, std::uint8_t charset,
                      std::int32_t size, std::int32_t height, std::int32_t style)
{
    // The name is always set, even when the stored one is empty. CopyFontToRecord, by contrast,
    // never writes an empty name.
    font.SetName(QString::fromStdString(common::FromArray(name, nameSize)));
    font.SetCharset(charset);
    font.SetSize(size);
    font.SetHeight(height);
    font.SetStyleCode(style);
}

// A limit on typing only: the program may put a longer text into the field
// (a title taken from a long file name, a long image path from the settings
// file) and it stays whole; typing never makes the text longer than the
// limit, or than it already is.
class TypingLimit : public QValidator {
public:
    // The validator's parent is the edit, so Qt deletes it with the edit. m_length starts at the
    // current length. The lambda updates it after every change, so validate always compares
    // against the length before the edit it is judging.
    TypingLimit(int limit, QLineEdit* edit) : QValidator(edit), m_limit(limit), m_edit(edit), m_length(edit->text().size())
    {
        connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) { m_length = text.size(); });
    }

    State validate(QString& input, int&) const override
    {
        // Text set by the program is never a user's edit.
        if (!m_edit->isModified())
            return Acceptable;
        // Worked example with a limit of 80. If the program set 120 characters, deleting one gives
        // 119, which is accepted. Typing a 121st character is refused. After that deletion
        // m_length is 119, so the text can no longer grow past 119. A 50-character text can grow
        // to 80.
        return input.size() <= m_limit || input.size() <= m_length ? Acceptable : Invalid;
    }

private:
    int m_limit;
    QLineEdit* m_edit;
    qsizetype m_length;  // before the change being validated
};

// The limit is read from the maxLength set on the control beforehand. A second call on the same
// edit would read 32767 as the limit.
void LimitTypingOnly(QLineEdit* edit)
{
    const int limit = edit->maxLength();
    edit->setMaxLength(32767);  // QLineEdit's own default: no cut of what the program sets
    edit->setValidator(new TypingLimit(limit, edit));
}

// Converts the fixed UTF-16 path field to UTF-8 and asks the file system whether that file exists.
// ButtOKMouseDown calls this only when the matching image is switched on.
bool MissingImage(const char16_t (&path)[core::kPathCapacity])
{
    return !platform::IsExistingFile(platform::Utf16ToUtf8(core::WideField(path)));
}

}  // namespace

const char* const MainWindow::kViewerLogoExample = "https://www.example.com/images/viewer-logo.jpg";

// Every control that feeds the record ends in EditSplashChange. Some go through their own handler
// first, which also enables or disables dependent controls before running the edit copy.
void MainWindow::ConnectPageHandlers()
{
    // The typing limit is installed here, before the textChanged connections below. EditSplash and
    // EditTitle appear in both lists.
    for (QLineEdit* edit : {ui->EditTitle, ui->EditSplash, ui->EditWImage, ui->EditWPrnImage})
        LimitTypingOnly(edit);
    // One lambda is shared by all the signals below; the values the signals carry are dropped,
    // since the edit copy rereads every control.
    const auto editCopy = [this] { EditSplashChange(); };
    for (QLineEdit* edit : {ui->EditSplash, ui->EditTitle, ui->EditViewerLogo, ui->EditWImage, ui->EditWPrnImage})
        connect(edit, &QLineEdit::textChanged, this, editCopy);
    for (QPlainTextEdit* memo : {ui->MemAccessdenied, ui->MemWCustomText, ui->MemPrnWText})
        connect(memo, &QPlainTextEdit::textChanged, this, editCopy);
    for (QSpinBox* spin : {ui->SpinExpDays, ui->SpinCheckValidity, ui->SpinViewsLimit, ui->SpinPrintLimit,
                           ui->SpinDSViewerWidth, ui->SpinDSViewerHeight, ui->SpinDSZoomFactor, ui->SpinDSOpenAtPage})
        connect(spin, qOverload<int>(&QSpinBox::valueChanged), this, editCopy);
    for (QCheckBox* check :
         {ui->CheckLimitPrinting, ui->CheckNoAccessAfterPrint, ui->CheckDisallowMac, ui->CheckAddTextWView,
          ui->CheckWWordWrap, ui->CheckNoWatermarkOnFirstPage, ui->CheckWTranspBack, ui->CheckWAddImage,
          ui->CheckNoImageWatermarkOnFirstPage, ui->CheckDocWatermark, ui->CheckPrintWatermark, ui->CheckWUser,
          ui->CheckWDateTime, ui->CheckAddTextWPrint, ui->CheckWPrnWordWrap, ui->CheckNoWatermarkOnFirstPagePrn,
          ui->CheckWPrnTranspBack, ui->CheckWPrnAddImage, ui->CheckNoWatermarkImageOnFirstPagePrn,
          ui->CheckDSFullScreen, ui->CheckDSHideBookmark, ui->CheckDSEnforce, ui->CheckDSWinSize})
        connect(check, &QCheckBox::toggled, this, editCopy);
    for (QComboBox* combo : {ui->CmbUserCanPrint, ui->ComboWPosition, ui->CmbWOrder, ui->ComboWImagePos,
                             ui->CmbWImageOrder, ui->ComboWPrnPosition, ui->ComboWPrnOrder, ui->ComboWPrnImagePos,
                             ui->ComboWImagePrnOrder, ui->CmbDSPageView, ui->CmbDSZoomFactor})
        connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), this, editCopy);
    for (QSlider* track : {ui->TrackWTextOpacity, ui->TrackWOpacity, ui->TrackWPrnTextOpacity, ui->TrackWPrnOpacity})
        connect(track, &QSlider::valueChanged, this, editCopy);
    for (ColorBox* colour :
         {ui->ColorBoxWTextColor, ui->ColorBoxWBackColor, ui->ColorBoxWPrnTextColor, ui->ColorBoxWPrnBackColor})
        connect(colour, &ColorBox::colorChanged, this, editCopy);
    connect(ui->DateExpAt, &QDateTimeEdit::dateTimeChanged, this, editCopy);

    // These controls are left out of the editCopy lists because their handlers call
    // EditSplashChange themselves after adjusting enabled states.
    connect(ui->CheckAllowPrint, &QCheckBox::toggled, this, &MainWindow::CheckAllowPrintClick);
    connect(ui->CheckLimitViews, &QCheckBox::toggled, this, &MainWindow::CheckLimitViewsClick);
    for (QCheckBox* check : {ui->CheckNoRemoteView, ui->CheckAllowScreenCapt, ui->CheckEnchScreenCapt})
        connect(check, &QCheckBox::toggled, this, &MainWindow::CheckNoRemoteViewClick);
    // A radio switch emits toggled twice, once for the button turned off and once for the one
    // turned on. The checked test runs the handler only once, for the button turned on.
    for (QRadioButton* radio : {ui->RadioExpNever, ui->RadioExpAt, ui->RadioExpAfter})
        connect(radio, &QRadioButton::toggled, this, [this](bool checked) {
            if (checked)
                RadioExpAtClick();
        });
    for (QRadioButton* radio : {ui->RadioCheckNever, ui->RadioCheckEvery, ui->RadioCheckEachTime})
        connect(radio, &QRadioButton::toggled, this, [this](bool checked) {
            if (checked)
                RadioCheckNeverClick();
        });
    // Only a choice of the user; the program runs the rule itself where it
    // sets the choice.
    connect(ui->CmbDocAccess, qOverload<int>(&QComboBox::activated), this, &MainWindow::CmbDocAccessChange);
    connect(ui->ButtRefresh, &QPushButton::clicked, this, &MainWindow::ButtRefreshClick);
    connect(ui->LvPublications, &QTreeWidget::itemSelectionChanged, this, &MainWindow::LvPublicationsChange);
    // Mouse events of an item view arrive at its viewport, so the filter goes there and not on the
    // list itself.
    ui->LvPublications->viewport()->installEventFilter(this);
    // selectionChanged carries only newly selected indexes, one per column of each row. Keeping
    // column 0 gives one call per row. When several rows become selected at once, each is copied
    // into the controls in turn, and the last one in the list is what stays shown. Deselecting
    // alone copies nothing.
    connect(ui->LvPDFFiles->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected) {
                for (const QModelIndex& index : selected.indexes())
                    if (index.column() == 0)
                        LvPDFFilesChange(index.row());
            });
    connect(ui->ButtBrowseForSplash, &QPushButton::clicked, this, &MainWindow::ButtBrowseForSplashClick);
    ui->EditViewerLogo->installEventFilter(this);
    // The example link is appended to the label's tooltip.
    ui->EditViewerLogo->setToolTip(ui->LblViewerLogo->toolTip() + " " + kViewerLogoExample);
    // The button itself is passed on, and its "helpContext" property picks the page.
    for (QToolButton* help : {ui->ButtHelpCustomization, ui->ButtHelpAccess, ui->ButtHelpExpiry,
                              ui->ButtHelpEnvironment, ui->ButtHelpPrinting})
        connect(help, &QToolButton::clicked, this, [this, help] { ButtHelpDSClick(help); });
    // ButtOKMouseDown serves as the button's activation check; ButtOKClick is connected to
    // confirmedClick.
    for (PublishButton* button : {ui->ButtOK, ui->ButtOKAll}) {
        button->setActivationCheck([this](PublishButton* pressed) { return ButtOKMouseDown(pressed); });
        connect(button, &PublishButton::confirmedClick, this, [this, button] { ButtOKClick(button); });
    }
    connect(ui->ButtAddFiles, &QPushButton::clicked, this, &MainWindow::ButtAddFilesClick);
    // The two fonts are WatermarkFont objects that ChooseFont edits in place.
    connect(ui->ButtWFont, &QPushButton::clicked, this, [this] { ChooseFont(FontDialog1); });
    connect(ui->ButtWPrnFont, &QPushButton::clicked, this, [this] { ChooseFont(FontDialogPrint); });
    connect(ui->ButtBrowseWImage, &QPushButton::clicked, this, [this] { BrowseForImage(ui->EditWImage); });
    connect(ui->ButtBrowseWPrnImage, &QPushButton::clicked, this, [this] { BrowseForImage(ui->EditWPrnImage); });
}

// Always returns false, so every event still reaches its normal handling. Both a release and a
// double-click reselect the first publication when nothing is selected, including clicks on empty
// space in the list.
bool MainWindow::PageEventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->LvPublications->viewport() &&
        (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonDblClick))
        LvPDFFilesClick();
    // Moving to another control of the window leaves the field; switching to
    // another window or opening a menu does not. The check runs once the
    // field has finished losing the focus, so that giving it back sticks.
    if (watched == ui->EditViewerLogo && event->type() == QEvent::FocusOut) {
        // The FocusOut type guarantees the event is a QFocusEvent.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            QMetaObject::invokeMethod(this, &MainWindow::EditViewerLogoExit, Qt::QueuedConnection);
    }
    return false;
}

// --- The edit copy -------------------------------------------------------------

void MainWindow::EditSplashChange()
{
    // The edit copy is skipped while m_suppressEdits is above zero. Otherwise, setting controls
    // from a record would write back into every selected record while the controls are only half
    // filled.
    if (m_closing || m_suppressEdits > 0)
        return;
    // SelectedFileRows returns the rows sorted ascending, so the records are written in row order.
    const std::vector<int> rows = SelectedFileRows();
    for (int row : rows)
        CopyControlsToDocument(row, rows.size() > 1);
}

void MainWindow::CopyControlsToDocument(int index, bool severalSelected)
{
    // r refers to the parser's own record, so each assignment below changes the stored document
    // directly.
    core::DocumentSettings& r = m_parser->Document(index);

    // The title is written only for a single selection, so documents edited together keep their
    // own titles. An empty field also leaves the stored title unchanged.
    if (!severalSelected && !ui->EditTitle->text().isEmpty())
        SetFieldText(r.title, ui->EditTitle->text());
    r.viewTextOn = ui->CheckAddTextWView->isChecked();
    SetMemoField(r.unauthorisedMessage, ui->MemAccessdenied);
    SetMemoField(r.viewText, ui->MemWCustomText);
    SetFieldText(r.splashImagePath, ui->EditSplash->text());

    r.printAllowed = ui->CheckAllowPrint->isChecked();
    // With printing off, the limit and the printing systems are left untouched.
    // CopyDocumentToControls shows them only when printing is allowed. A limit of 0 stands for no
    // limit: an unchecked box stores 0, and 0 unchecks it again on the way back.
    if (r.printAllowed) {
        r.printLimit = ui->CheckLimitPrinting->isChecked() ? ui->SpinPrintLimit->value() : 0;
        r.printSystems = ui->CmbUserCanPrint->currentIndex();
    }
    r.noAccessAfterPrints = ui->CheckNoAccessAfterPrint->isChecked();
    // The number of views is stored even when the limit is off; viewLimitOn alone says whether it
    // applies.
    r.viewLimit = ui->SpinViewsLimit->value();
    r.viewLimitOn = ui->CheckLimitViews->isChecked();

    r.viewTextNotOnFirstPage = ui->CheckNoWatermarkOnFirstPage->isChecked();
    r.thinClientAllowed = ui->CheckNoRemoteView->isChecked();
    r.screenCaptureAllowed = ui->CheckAllowScreenCapt->isChecked();
    r.enhancedScreenProtection = ui->CheckEnchScreenCapt->isChecked();
    // Combo index 0 means in front and any other index means behind. The selection copy maps true
    // back to 1 and false to 0.
    r.viewTextBehind = ui->CmbWOrder->currentIndex() != 0;
    r.printWatermarkOn = ui->CheckPrintWatermark->isChecked();
    r.viewWatermarkOn = ui->CheckDocWatermark->isChecked();
    r.viewAddUserName = ui->CheckWUser->isChecked();
    r.viewAddDateTime = ui->CheckWDateTime->isChecked();

    r.viewTextPosition = ui->ComboWPosition->currentIndex();
    r.viewTextOpacity = ui->TrackWTextOpacity->value();
    r.viewWordWrap = ui->CheckWWordWrap->isChecked();
    CopyFontToRecord(FontDialog1, r.viewFontName, sizeof r.viewFontName, r.viewFontCharset, r.viewFontSize,
                     r.viewFontHeight, r.viewFontStyle);
    // ColourCode gives the signed 0x00BBGGRR form, and the cast keeps the same bits. Example: pure
    // red, RGB 255,0,0, becomes 0x000000FF, which is 255.
    r.viewTextColour = static_cast<std::uint32_t>(settings::ColourCode(ui->ColorBoxWTextColor->color()));
    r.viewBackTransparent = ui->CheckWTranspBack->isChecked();
    r.viewBackColour = static_cast<std::uint32_t>(settings::ColourCode(ui->ColorBoxWBackColor->color()));

    // Only a trimmed link longer than 8 characters is kept; anything shorter is stored empty.
    // Example: "a.jpg" has 5 characters and is cleared.
    const QString logo = settings::Trimmed(ui->EditViewerLogo->text());
    SetFieldText(r.viewerLogoLink, logo.size() > 8 ? logo : QString());

    r.viewImageOn = ui->CheckWAddImage->isChecked();
    SetFieldText(r.viewImagePath, ui->EditWImage->text());
    r.viewImagePosition = ui->ComboWImagePos->currentIndex();
    r.viewImageOpacity = ui->TrackWOpacity->value();

    // 0.0 means no expiry date. When the after-days choice is set, the date picker's day number is
    // stored as well. Example: noon on 1 January 1900 gives 2.5.
    r.expiryDate = ui->RadioExpNever->isChecked() ? 0.0 : settings::DayNumber(ui->DateExpAt->dateTime());
    r.expireAfterDays = ui->RadioExpAfter->isChecked() ? ui->SpinExpDays->value() : 0;
    // The stored value is -1 for a check each time, 0 for never, and otherwise the number of days.
    // CopyDocumentToControls decodes the same three cases.
    if (ui->RadioCheckEachTime->isChecked())
        r.validityDays = -1;
    else
        r.validityDays = ui->RadioCheckNever->isChecked() ? 0 : ui->SpinCheckValidity->value();

    // Choices above 1 use the publications list, and selected holds one flag per list row, in list
    // order. For lower choices the stored publications text is emptied.
    r.accessChoice = ui->CmbDocAccess->currentIndex();
    std::vector<bool> selected;
    if (r.accessChoice > 1)
        for (int row = 0; row < ui->LvPublications->topLevelItemCount(); ++row)
            selected.push_back(ui->LvPublications->topLevelItem(row)->isSelected());
    SetFieldText(r.publicationsText, r.accessChoice > 1 ? PublicationsText(selected) : std::string());

    r.macDisallowed = ui->CheckDisallowMac->isChecked();
    r.viewImageBehind = ui->CmbWImageOrder->currentIndex() != 0;
    r.viewImageNotOnFirstPage = ui->CheckNoImageWatermarkOnFirstPage->isChecked();

    r.printTextOn = ui->CheckAddTextWPrint->isChecked();
    SetMemoField(r.printText, ui->MemPrnWText);
    r.printTextPosition = ui->ComboWPrnPosition->currentIndex();
    r.printTextOpacity = ui->TrackWPrnTextOpacity->value();
    r.printWordWrap = ui->CheckWPrnWordWrap->isChecked();
    CopyFontToRecord(FontDialogPrint, r.printFontName, sizeof r.printFontName, r.printFontCharset, r.printFontSize,
                     r.printFontHeight, r.printFontStyle);
    r.printTextColour = static_cast<std::uint32_t>(settings::ColourCode(ui->ColorBoxWPrnTextColor->color()));
    r.printBackTransparent = ui->CheckWPrnTranspBack->isChecked();
    r.printBackColour = static_cast<std::uint32_t>(settings::ColourCode(ui->ColorBoxWPrnBackColor->color()));
    r.printTextBehind = ui->ComboWPrnOrder->currentIndex() != 0;
    r.printTextNotOnFirstPage = ui->CheckNoWatermarkOnFirstPagePrn->isChecked();

    r.printImageOn = ui->CheckWPrnAddImage->isChecked();
    SetFieldText(r.printImagePath, ui->EditWPrnImage->text());
    r.printImagePosition = ui->ComboWPrnImagePos->currentIndex();
    r.printImageOpacity = ui->TrackWPrnOpacity->value();
    r.printImageBehind = ui->ComboWImagePrnOrder->currentIndex() != 0;
    r.printImageNotOnFirstPage = ui->CheckNoWatermarkImageOnFirstPagePrn->isChecked();

    r.fullScreen = ui->CheckDSFullScreen->isChecked();
    r.pageView = ui->CmbDSPageView->currentIndex();
    r.viewerSizeOn = ui->CheckDSWinSize->isChecked();
    r.viewerWidth = ui->SpinDSViewerWidth->value();
    r.viewerHeight = ui->SpinDSViewerHeight->value();
    r.pageSize = ui->CmbDSZoomFactor->currentIndex();
    r.zoomPercent = ui->SpinDSZoomFactor->value();
    r.firstPage = ui->SpinDSOpenAtPage->value();
    r.hideBookmarks = ui->CheckDSHideBookmark->isChecked();
    r.enforceDisplay = ui->CheckDSEnforce->isChecked();
}

// --- The selection copy --------------------------------------------------------

void MainWindow::LvPDFFilesChange(int row)
{
    // Rows outside the parser's document range are ignored, as is any call during closing.
    if (m_closing || row < 0 || row >= m_parser->DocumentCount())
        return;
    CopyDocumentToControls(row);
}

void MainWindow::CopyDocumentToControls(int index)
{
    // Held for the whole copy, so the control signals raised here run no edit copy until the guard
    // ends.
    const SuppressEdits suppress(*this);
    const core::DocumentSettings& r = m_parser->Document(index);

    const QString source = FieldText(r.sourcePath);
    const QString output = FieldText(r.outputPath);
    ui->LblFileSource->setText(source);
    ui->LblFileSource->setToolTip(source);
    ui->LblFileDestination->setText(output);
    ui->LblFileDestination->setToolTip(output);
    ui->EditTitle->setText(FieldText(r.title));

    SetMemoText(ui->MemAccessdenied, r.unauthorisedMessage);
    SetMemoText(ui->MemWCustomText, r.viewText);
    ui->CheckAddTextWView->setChecked(r.viewTextOn);
    ui->EditSplash->setText(FieldText(r.splashImagePath));

    ui->CheckAllowPrint->setChecked(r.printAllowed);
    // The print fields are filled only when printing is allowed. Otherwise those controls keep the
    // previous document's values. When the stored limit is 0 the spin box is left as it was.
    if (ui->CheckAllowPrint->isChecked()) {
        ui->CheckLimitPrinting->setChecked(r.printLimit != 0);
        if (r.printLimit != 0)
            ui->SpinPrintLimit->setValue(r.printLimit);
        SelectIndex(ui->CmbUserCanPrint, r.printSystems);
    }
    ui->CheckNoAccessAfterPrint->setChecked(r.noAccessAfterPrints);
    ui->CheckDisallowMac->setChecked(r.macDisallowed);
    ui->CheckLimitViews->setChecked(r.viewLimitOn);
    ui->SpinViewsLimit->setValue(r.viewLimit);

    ui->CheckNoWatermarkOnFirstPage->setChecked(r.viewTextNotOnFirstPage);
    ui->CheckNoRemoteView->setChecked(r.thinClientAllowed);
    ui->CheckAllowScreenCapt->setChecked(r.screenCaptureAllowed);
    ui->CheckEnchScreenCapt->setChecked(r.enhancedScreenProtection);
    ui->CmbWOrder->setCurrentIndex(r.viewTextBehind ? 1 : 0);
    ui->CheckPrintWatermark->setChecked(r.printWatermarkOn);
    ui->CheckDocWatermark->setChecked(r.viewWatermarkOn);
    ui->CheckWUser->setChecked(r.viewAddUserName);
    ui->CheckWDateTime->setChecked(r.viewAddDateTime);

    SelectIndex(ui->ComboWPosition, r.viewTextPosition);
    ui->CheckWWordWrap->setChecked(r.viewWordWrap);
    CopyRecordToFont(FontDialog1, r.viewFontName, sizeof r.viewFontName, r.viewFontCharset, r.viewFontSize,
                     r.viewFontHeight, r.viewFontStyle);
    ui->ColorBoxWTextColor->setColor(settings::ColourOfCode(static_cast<std::int32_t>(r.viewTextColour)));
    ui->CheckWTranspBack->setChecked(r.viewBackTransparent);
    // The view background colour is set only when the background is not transparent. The print
    // background colour further down is always set.
    if (!r.viewBackTransparent)
        ui->ColorBoxWBackColor->setColor(settings::ColourOfCode(static_cast<std::int32_t>(r.viewBackColour)));

    ui->CheckWAddImage->setChecked(r.viewImageOn);
    ui->EditWImage->setText(FieldText(r.viewImagePath));
    SelectIndex(ui->ComboWImagePos, r.viewImagePosition);
    ui->TrackWOpacity->setValue(r.viewImageOpacity);
    // A stored opacity below 1 is shown as 255. The next edit copy then writes 255 back. Example:
    // a stored 0 becomes 255.
    ui->TrackWTextOpacity->setValue(r.viewTextOpacity < 1 ? 255 : r.viewTextOpacity);

    // A stored -1 leaves the expiry radios as they were. The after-days test comes second, so a
    // nonzero day count wins over the date choice set just before it.
    if (r.expiryDate == 0)
        ui->RadioExpNever->setChecked(true);
    else if (r.expiryDate != -1) {
        ui->DateExpAt->setDateTime(settings::DateTimeOfDayNumber(r.expiryDate));
        ui->RadioExpAt->setChecked(true);
    }
    if (r.expireAfterDays != 0) {
        ui->SpinExpDays->setValue(r.expireAfterDays);
        ui->RadioExpAfter->setChecked(true);
    }

    if (r.validityDays == -1)
        ui->RadioCheckEachTime->setChecked(true);
    else if (r.validityDays != 0) {
        ui->SpinCheckValidity->setValue(r.validityDays);
        ui->RadioCheckEvery->setChecked(true);
    } else
        ui->RadioCheckNever->setChecked(true);
    // Set directly because setChecked on a radio that is already checked emits no toggled, so
    // RadioCheckNeverClick would not run.
    ui->SpinCheckValidity->setEnabled(ui->RadioCheckEvery->isChecked());

    // The flag makes CmbDocAccessChange neither fetch publications nor run the edit copy. It is
    // reset right after the call.
    m_accessSetByProgram = true;
    SelectIndex(ui->CmbDocAccess, r.accessChoice);
    CmbDocAccessChange();
    m_accessSetByProgram = false;
    ui->LvPublications->clear();
    // The list is rebuilt from the stored text, not fetched from the server.
    if (r.accessChoice > 1)
        ShowPublications(core::NarrowField(r.publicationsText));

    ui->CmbWImageOrder->setCurrentIndex(r.viewImageBehind ? 1 : 0);
    ui->CheckNoImageWatermarkOnFirstPage->setChecked(r.viewImageNotOnFirstPage);
    ui->CheckAddTextWPrint->setChecked(r.printTextOn);
    SetMemoText(ui->MemPrnWText, r.printText);
    SelectIndex(ui->ComboWPrnPosition, r.printTextPosition);
    ui->TrackWPrnTextOpacity->setValue(r.printTextOpacity < 1 ? 255 : r.printTextOpacity);
    ui->CheckWPrnWordWrap->setChecked(r.printWordWrap);
    CopyRecordToFont(FontDialogPrint, r.printFontName, sizeof r.printFontName, r.printFontCharset, r.printFontSize,
                     r.printFontHeight, r.printFontStyle);
    ui->ColorBoxWPrnTextColor->setColor(settings::ColourOfCode(static_cast<std::int32_t>(r.printTextColour)));
    ui->CheckWPrnTranspBack->setChecked(r.printBackTransparent);
    ui->ColorBoxWPrnBackColor->setColor(settings::ColourOfCode(static_cast<std::int32_t>(r.printBackColour)));
    ui->ComboWPrnOrder->setCurrentIndex(r.printTextBehind ? 1 : 0);
    ui->CheckNoWatermarkOnFirstPagePrn->setChecked(r.printTextNotOnFirstPage);
    ui->CheckWPrnAddImage->setChecked(r.printImageOn);
    ui->EditWPrnImage->setText(FieldText(r.printImagePath));
    SelectIndex(ui->ComboWPrnImagePos, r.printImagePosition);
    ui->TrackWPrnOpacity->setValue(r.printImageOpacity);
    ui->ComboWImagePrnOrder->setCurrentIndex(r.printImageBehind ? 1 : 0);
    ui->CheckNoWatermarkImageOnFirstPagePrn->setChecked(r.printImageNotOnFirstPage);

    ui->CheckDSFullScreen->setChecked(r.fullScreen);
    SelectIndex(ui->CmbDSPageView, r.pageView);
    ui->CheckDSWinSize->setChecked(r.viewerSizeOn);
    ui->SpinDSViewerWidth->setValue(r.viewerWidth);
    ui->SpinDSViewerHeight->setValue(r.viewerHeight);
    SelectIndex(ui->CmbDSZoomFactor, r.pageSize);
    ui->SpinDSZoomFactor->setValue(r.zoomPercent);
    ui->SpinDSOpenAtPage->setValue(r.firstPage);
    ui->CheckDSHideBookmark->setChecked(r.hideBookmarks);
    ui->CheckDSEnforce->setChecked(r.enforceDisplay);
}

// --- Rules of the controls -----------------------------------------------------

void MainWindow::CheckAllowPrintClick()
{
    EditSplashChange();
}

void MainWindow::CheckLimitViewsClick()
{
    ui->SpinViewsLimit->setEnabled(ui->CheckLimitViews->isChecked());
    EditSplashChange();
}

void MainWindow::CheckNoRemoteViewClick()
{
    EditSplashChange();
}

void MainWindow::RadioExpAtClick()
{
    ui->DateExpAt->setEnabled(ui->RadioExpAt->isChecked());
    ui->SpinExpDays->setEnabled(ui->RadioExpAfter->isChecked());
    EditSplashChange();
}

void MainWindow::RadioCheckNeverClick()
{
    ui->SpinCheckValidity->setEnabled(ui->RadioCheckEvery->isChecked());
    EditSplashChange();
}

void MainWindow::CmbDocAccessChange()
{
    const int choice = ui->CmbDocAccess->currentIndex();
    // Choices above 1 enable the list and the refresh button. Only the user's choice of 2 fetches
    // at once; other choices leave the list empty until a refresh.
    ui->LvPublications->setEnabled(choice > 1);
    ui->ButtRefresh->setEnabled(choice > 1);
    {
        // The guard covers the clear, the fetch and the first-row selection. A single edit copy
        // after the block then writes the final list state.
        const SuppressEdits suppress(*this);
        ui->LvPublications->clear();
        if (!m_accessSetByProgram && choice == 2) {
            FetchPublications();
            SelectFirstPublication();
        }
    }
    if (!m_accessSetByProgram)
        EditSplashChange();
}

void MainWindow::ButtRefreshClick()
{
    // The button stays disabled during the fetch and is enabled again afterwards, whether or not
    // the fetch succeeded.
    ui->ButtRefresh->setEnabled(false);
    FetchPublications();
    SelectFirstPublication();
    EditSplashChange();
    ui->ButtRefresh->setEnabled(true);
}

void MainWindow::LvPublicationsChange()
{
    if (!m_closing)
        EditSplashChange();
}

void MainWindow::LvPDFFilesClick()
{
    if (ui->LvPublications->selectedItems().isEmpty())
        SelectFirstPublication();
}

// Returns false when there is no server. GetGroups2 fills the list through PublicationRows while
// ServerInUse is held. A failure that was not a cancellation shows nothing here.
bool MainWindow::FetchPublications()
{
    if (!m_server)
        return false;
    const ServerInUse inUse(*this);
    PublicationRows rows(ui->LvPublications);
    if (m_server->GetGroups2(rows))
        return true;
    // A cancelled request told nothing: the status line says it, once.
    if (m_server->Cancelled())
        ui->StatusBar->showMessage(QStringLiteral("Getting publications cancelled."), kCancelledShownMs);
    return false;
}

void MainWindow::SelectFirstPublication()
{
    if (ui->LvPublications->topLevelItemCount() > 0)
        ui->LvPublications->topLevelItem(0)->setSelected(true);
}

// Each list row is paired by position with the server's publication id. A row past the end of ids
// gets an empty id, and a row past the end of marked counts as not selected. ShowPublications
// rebuilds ids in list order to keep these positions aligned.
std::string MainWindow::PublicationsText(const std::vector<bool>& marked) const
{
    const std::vector<std::string> noIds;
    const std::vector<std::string>& ids = m_server ? m_server->PublicationIds() : noIds;
    std::vector<settings::PublicationRow> rows;
    for (int row = 0; row < ui->LvPublications->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = ui->LvPublications->topLevelItem(row);
        const std::size_t at = static_cast<std::size_t>(row);
        rows.push_back({item->text(0).toStdString(), item->text(1).toStdString(),
                        at < ids.size() ? ids[at] : std::string(), at < marked.size() && marked[at]});
    }
    return settings::PublicationsText(rows);
}

// The ids are cleared first so their positions match the rows added below. Without a server the
// rows are shown but their ids are not kept.
void MainWindow::ShowPublications(const std::string& publicationsText)
{
    if (m_server)
        m_server->PublicationIds().clear();
    const std::vector<std::string> lines = common::SplitLines(publicationsText);
    // The text is read four lines at a time: name, description, id and selection flag. An
    // incomplete group at the end is dropped. Example: 9 lines give two rows, and the ninth line
    // is ignored.
    for (std::size_t i = 0; i + 3 < lines.size(); i += 4) {
        auto* item = new QTreeWidgetItem(ui->LvPublications,
                                         QStringList{QString::fromStdString(lines[i]),
                                                     QString::fromStdString(lines[i + 1])});
        if (m_server)
            m_server->PublicationIds().push_back(lines[i + 2]);
        // A row is selected only when its flag is exactly "1".
        item->setSelected(lines[i + 3] == "1");
    }
}

void MainWindow::ButtBrowseForSplashClick()
{
    BrowseForImage(ui->EditSplash);
}

void MainWindow::BrowseForImage(QLineEdit* edit)
{
    // When the dialog returns several files, only the first is used.
    const std::vector<std::string> files = platform::Dialogs().OpenFiles(OpenPictureDialog1);
    if (!files.empty())
        edit->setText(QString::fromStdString(files.front()));
}

void MainWindow::ChooseFont(WatermarkFont& font)
{
    bool chosen = false;
    const QFont picked = QFontDialog::getFont(&chosen, font.ToQFont(), this);
    // A cancelled dialog changes neither the font nor any record.
    if (!chosen)
        return;
    font.SetFromQFont(picked);
    EditSplashChange();
}

void MainWindow::EditViewerLogoExit()
{
    // A hidden panel is never checked, and an empty link is accepted. Otherwise the last three
    // characters are compared without regard to case. Example: "Logo.JPG" passes and "logo.jpeg"
    // gets the warning. A link shorter than 3 characters is compared whole.
    if (!ui->PanelViewerLogo->isVisible())
        return;
    const std::string link = common::Trim(ui->EditViewerLogo->text().toStdString());
    if (link.empty())
        return;
    if (common::LowerAscii(link.size() > 3 ? link.substr(link.size() - 3) : link) == "jpg")
        return;
    platform::ShowMessage(std::string("Viewer branding image must be a valid JPG image file link.\nExample: ") +
                              kViewerLogoExample,
                          platform::ApplicationTitle(), platform::MsgIcon::Warning, platform::MsgButtons::Ok, true,
                          static_cast<QWidget*>(this));
    // Focus goes back with the text selected, so the user can retype the link at once.
    ui->EditViewerLogo->setFocus(Qt::OtherFocusReason);
    ui->EditViewerLogo->selectAll();
}

// Only contexts 13 to 17 have pages; every other context gives an empty address.
std::string MainWindow::HelpPageAddress(int helpContext)
{
    switch (helpContext) {
    case 13:
        return std::string(kHelpBase) + "printing-and-viewing.html";
    case 14:
        return std::string(kHelpBase) + "environment-controls.html";
    case 15:
        return std::string(kHelpBase) + "expiry-and-validity.html";
    case 16:
        return std::string(kHelpBase) + "access.html";
    case 17:
        return std::string(kHelpBase) + "customization.html";
    default:
        return {};
    }
}

void MainWindow::ButtHelpDSClick(QObject* sender)
{
    // A button without the property reads as 0, which has no page, so nothing is opened.
    const std::string address = HelpPageAddress(sender->property("helpContext").toInt());
    if (!address.empty())
        platform::ShellOpen(address, "/");
}

// --- Publish checks and adding documents ---------------------------------------

bool MainWindow::ButtOKMouseDown(PublishButton*)
{
    // The loop stops at the first document with a problem. For each document it checks the splash
    // file, then the view image, then the print image. An empty splash path is not checked.
    // Returns true only when no problem is found.
    std::string message;
    int failing = -1;
    if (m_parser->DocumentCount() == 0)
        message = "No swf files to protect. Please add at least one file to protect.";
    for (int i = 0; i < m_parser->DocumentCount() && message.empty(); ++i) {
        const core::DocumentSettings& r = m_parser->Document(i);
        const std::string splash = platform::Utf16ToUtf8(core::WideField(r.splashImagePath));
        if (!splash.empty() && !platform::IsExistingFile(splash))
            message = "Splash file not found.\r\n" + splash;
        else if (r.viewImageOn && MissingImage(r.viewImagePath))
            message = "Can't find the watermark image file used on view.\r\n" +
                      platform::Utf16ToUtf8(core::WideField(r.viewImagePath));
        else if (r.printImageOn && MissingImage(r.printImagePath))
            message = "Can't find the watermark image file used on print.\r\n" +
                      platform::Utf16ToUtf8(core::WideField(r.printImagePath));
        if (!message.empty())
            failing = i;
    }
    if (message.empty())
        return true;
    platform::ShowMessage(message, "Warning", platform::MsgIcon::Warning, platform::MsgButtons::Ok, true,
                          static_cast<QWidget*>(this));
    // With no documents, failing stays -1 and the add-files dialog opens. Otherwise the failing
    // row alone is selected so its settings are shown.
    if (failing < 0)
        ButtAddFilesClick();
    else
        SelectOnlyFileRow(failing);
    return false;
}

void MainWindow::ButtAddFilesClick()
{
    AddDocuments(platform::Dialogs().OpenFiles(OpenDialogPDF));
}

void MainWindow::AddDocuments(const std::vector<std::string>& files)
{
    for (const std::string& file : files) {
        // A negative index means the parser did not add the file, so no row is made for it. The
        // row index is taken to equal the document index.
        const int index = m_parser->AddDocument(platform::Utf8ToUtf16(file));
        if (index < 0)
            continue;
        AddFileRow(index);
        // Each added row joins the current selection, which runs the selection copy for it.
        ui->LvPDFFiles->topLevelItem(index)->setSelected(true);
    }
}

void MainWindow::SelectOnlyFileRow(int row)
{
    // Cleared first, so that the row becomes selected and shows its settings
    // even when it was selected already.
    ui->LvPDFFiles->clearSelection();
    // Only the column 0 index is given; the Rows flag selects the whole row, and the resulting
    // column 0 index triggers LvPDFFilesChange.
    const QModelIndex index = ui->LvPDFFiles->model()->index(row, 0);
    ui->LvPDFFiles->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

std::vector<int> MainWindow::SelectedFileRows() const
{
    std::vector<int> rows;
    // selectedRows gives one index per fully selected row.
    for (const QModelIndex& index : ui->LvPDFFiles->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The "Settings" section of the settings file: the document settings last
// used on this machine. LoadSettings fills the settings pages and the template
// record once, before the first document is listed; SaveSettings writes what
// the pages show, at every Publish.

#include "settings/SettingsFile.h"

#include "common/Text.h"
#include "platform/FileSystem.h"
#include "platform/Ini.h"
#include "publish/CPDFRights.h"
#include "settings/RecordText.h"
#include "ui_CPDFRights.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <locale>
#include <sstream>

namespace settings {

// Only CR LF pairs become "<br>", and a lone CR or LF is left as it is. The writer passes text
// already brought to CR LF by ToCrLf.
std::string ToStoredLines(std::string_view text)
{
    return common::ReplaceAll(text, "\r\n", "<br>");
}

// Matches "<br>" in any letter case, so "<BR>" and "<Br>" also become CR LF. The reader then
// passes the result on to FromCrLf.
std::string FromStoredLines(std::string_view stored)
{
    return common::ReplaceAllNoCase(stored, "<br>", "\r\n");
}

// Red goes into the low byte, green into the next and blue into the third, and the top byte stays
// zero. For example, pure red (255,0,0) gives 255 and pure blue gives 16711680. Converting to RGB
// first makes colours held in other colour specs give the same code.
std::int32_t ColourCode(const QColor& colour)
{
    const QColor rgb = colour.toRgb();
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(rgb.red()) |
                                     static_cast<std::uint32_t>(rgb.green()) << 8 |
                                     static_cast<std::uint32_t>(rgb.blue()) << 16);
}

// Unpacks the three low bytes as ColourCode packed them and ignores the top byte, so -1 (all bits
// set) gives white (255,255,255).
QColor ColourOfCode(std::int32_t code)
{
    const auto value = static_cast<std::uint32_t>(code);
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>(value >> 8 & 0xFF),
                  static_cast<int>(value >> 16 & 0xFF));
}

namespace {

// Day number 0 is midnight at the start of this date.
const QDate kDayZero(1899, 12, 30);
constexpr double kMsPerDay = 24.0 * 60 * 60 * 1000;
// 1 January of the year 1 and 31 December 9999: the dates a day number can
// stand for.
constexpr double kFirstDay = -693593;
constexpr double kLastDay = 2958465;

}  // namespace

// Counts whole days from day zero to the local date and adds the milliseconds since local midnight
// as a fraction of a day. For example, 31 December 1899 at 18:00 gives 1 + 64,800,000 / 86,400,000
// = 1.75.
double DayNumber(const QDateTime& moment)
{
    const QDateTime local = moment.toLocalTime();
    return static_cast<double>(kDayZero.daysTo(local.date())) + local.time().msecsSinceStartOfDay() / kMsPerDay;
}

// A NaN or infinite input becomes day zero. Other values are clamped to the span from 1 January of
// the year 1 up to the end of 31 December 9999.
QDateTime DateTimeOfDayNumber(double dayNumber)
{
    // The whole days count from day zero; the fraction is the time of day,
    // also for days before day zero.
    if (!std::isfinite(dayNumber))
        dayNumber = 0;
    // Adding 0.99999 to the last day keeps its times of day reachable while staying short of the
    // day after it.
    dayNumber = std::clamp(dayNumber, kFirstDay, kLastDay + 0.99999);
    const double days = std::trunc(dayNumber);
    // For negative numbers the fraction is taken as a positive time of day. For example, -1.25
    // truncates to day -1 with fraction 0.25, giving 29 December 1899 at 06:00.
    const double fraction = std::fabs(dayNumber - days);
    // Rounding can reach a whole day, for example with a fraction of 0.9999999999. The cap keeps
    // the result at 86,399,999 ms, a valid time of day.
    const int ms = qMin(static_cast<int>(std::lround(fraction * kMsPerDay)), static_cast<int>(kMsPerDay) - 1);
    return QDateTime(kDayZero.addDays(static_cast<qint64>(days)), QTime::fromMSecsSinceStartOfDay(ms));
}

std::string DayNumberText(double dayNumber)
{
    char text[32];
    // %.15g writes at most 15 significant digits with no padding, and 32 bytes hold any such
    // output, including an exponent and sign.
    std::snprintf(text, sizeof text, "%.15g", dayNumber);
    // The C library writes the decimal point of the process locale.
    std::string result = text;
    // %g output has no grouping separators, so a comma can only be the locale's decimal point.
    for (char& c : result)
        if (c == ',')
            c = '.';
    return result;
}

double ParseDayNumber(std::string_view text)
{
    // The classic locale makes "." the decimal point whatever the process locale is. Extraction
    // stops at the first character that cannot continue the number, so "45000.5xyz" gives 45000.5,
    // while "abc" or an empty text give 0.
    std::istringstream in{std::string(text)};
    in.imbue(std::locale::classic());
    double value = 0;
    if (!(in >> value))
        return 0;
    return value;
}

std::string OffsetText(std::int32_t offset)
{
    // A negative offset is written as its unsigned 32-bit value. For example, -5 becomes
    // "4294967291".
    return std::to_string(static_cast<std::uint32_t>(offset));
}

std::int32_t ParseOffset(std::string_view text)
{
    // After trimming, one leading "+" is accepted. Any other stray character, an empty text or a
    // number that does not fit in 64 bits gives 0.
    const std::string trimmed = common::Trim(text);
    std::string_view digits = trimmed;
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
        return 0;
    // Only the low 32 bits of the 64-bit value are kept, so "4294967291" and "-5" both give -5.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

}  // namespace settings

namespace {

using settings::kSection;
using settings::SetFieldText;

// Readers: each puts the stored value (or its default) into a control.
class SettingsReader {
public:
    // Every read goes to kSection of the referenced file, which must outlive the reader.
    explicit SettingsReader(platform::IniFile& file) : m_file(file) {}

    int Integer(const char* key, int defaultValue) const { return m_file.ReadInteger(kSection, key, defaultValue); }
    std::string Text(const char* key, const std::string& defaultValue) const
    {
        return m_file.ReadString(kSection, key, defaultValue);
    }
    // Any stored non-zero number counts as true.
    bool Flag(const char* key, bool defaultValue) const { return Integer(key, defaultValue ? 1 : 0) != 0; }

    // Gives the state the box ends up with.
    bool Check(const char* key, QCheckBox* box) const { return Check(key, box, box->isChecked()); }
    // A missing key falls back to defaultValue. The one-argument form passes the box's current
    // state, so a missing key leaves the box as it was.
    bool Check(const char* key, QCheckBox* box, bool defaultValue) const
    {
        box->setChecked(Flag(key, defaultValue));
        return box->isChecked();
    }
    // A stored index outside the list leaves the choice as it is.
    int Index(const char* key, QComboBox* combo) const { return Index(key, combo, combo->currentIndex()); }
    // For example, a stored 7 in a five-item list is ignored and the current index is returned. An
    // empty combo returns -1.
    int Index(const char* key, QComboBox* combo, int defaultValue) const
    {
        const int index = Integer(key, defaultValue);
        if (index >= 0 && index < combo->count())
            combo->setCurrentIndex(index);
        return combo->currentIndex();
    }
    // Spin boxes and bars keep a stored value within their range.
    int Value(const char* key, QSpinBox* spin, int defaultValue) const
    {
        // The spin box and slider clamp the value themselves, so the caller gets the value
        // actually shown rather than the stored one.
        spin->setValue(Integer(key, defaultValue));
        return spin->value();
    }
    int Value(const char* key, QSlider* track, int defaultValue) const
    {
        track->setValue(Integer(key, defaultValue));
        return track->value();
    }
    QString Lines(const char* key) const
    {
        // A missing key gives an empty text. Stored "<br>" marks become CR LF first, and FromCrLf
        // then converts that text for the editor.
        return settings::FromCrLf(settings::FromStoredLines(Text(key, "")));
    }
    // An image or splash path whose file is gone is dropped.
    template <std::size_t N>
    void ExistingFile(const char* key, QLineEdit* edit, char16_t (&field)[N]) const
    {
        edit->setText(QString::fromStdString(Text(key, "")));
        // Existence is checked when loading. A missing file clears the edit, and the record field
        // is written only for a path that remains, so a missing file leaves the field as it was.
        if (!platform::IsExistingFile(edit->text().toStdString()))
            edit->clear();
        if (!edit->text().isEmpty())
            SetFieldText(field, edit->text());
    }
    std::uint32_t Colour(const char* key, ColorBox* box, std::int32_t defaultValue) const
    {
        box->setColor(settings::ColourOfCode(Integer(key, defaultValue)));
        // Returns the code of the colour the box ended up showing, as the unsigned value the
        // record holds.
        return static_cast<std::uint32_t>(settings::ColourCode(box->color()));
    }
    // A background colour, or -1 for a transparent background.
    void BackColour(const char* key, ColorBox* box, QCheckBox* transparent, std::uint32_t& colour,
                    std::uint8_t& isTransparent) const
    {
        // The default 16777215 is 0xFFFFFF, white. On -1 only the transparency is set, and the box
        // and colour stay as they were. For any other value, the transparency box and flag are not
        // touched.
        const int value = Integer(key, 16777215);
        if (value == -1) {
            transparent->setChecked(true);
            isTransparent = 1;
            return;
        }
        box->setColor(settings::ColourOfCode(value));
        colour = static_cast<std::uint32_t>(settings::ColourCode(box->color()));
    }
    // The record takes each value as the font has it right after the step.
    template <std::size_t N>
    void Font(const char* prefix, WatermarkFont& font, char (&name)[N], std::uint8_t& charset, std::int32_t& size,
              std::int32_t& height, std::int32_t& style) const
    {
        const std::string p = prefix;
        // Each key is the prefix plus a fixed suffix, so "WT" gives "WTFontFace". The style field
        // gets the stored number itself, not a value read back from the font.
        font.SetName(QString::fromStdString(Text((p + "FontFace").c_str(), "Tahoma")));
        SetFieldText(name, font.Name());
        font.SetCharset(Integer((p + "FontCharset").c_str(), 1));
        charset = static_cast<std::uint8_t>(font.Charset());
        font.SetSize(Integer((p + "FontSize").c_str(), 9));
        size = font.Size();
        font.SetHeight(Integer((p + "FontHeight").c_str(), -12));
        height = font.Height();
        style = Integer((p + "FontStyle").c_str(), 0);
        font.SetStyleCode(style);
    }
    void Offsets(const char* const (&keys)[4], std::int32_t (&offsets)[4]) const
    {
        // A missing key reads as "0". Each text goes through ParseOffset, so negative offsets
        // written by OffsetText come back negative.
        for (int i = 0; i < 4; ++i)
            offsets[i] = settings::ParseOffset(Text(keys[i], "0"));
    }

private:
    platform::IniFile& m_file;
};

// Writers: each stores what a control shows.
class SettingsWriter {
public:
    // Every write goes to kSection of the referenced file, which must outlive the writer.
    explicit SettingsWriter(platform::IniFile& file) : m_file(file) {}

    void Integer(const char* key, std::int32_t value) { m_file.WriteInteger(kSection, key, value); }
    void Text(const char* key, const std::string& value) { m_file.WriteString(kSection, key, value); }
    void Text(const char* key, const QString& value) { Text(key, value.toStdString()); }
    // Booleans are stored as 1 or 0, which Flag on the reading side takes back as any non-zero
    // number meaning true.
    void Flag(const char* key, bool value) { Integer(key, value ? 1 : 0); }
    void Check(const char* key, const QCheckBox* box) { Flag(key, box->isChecked()); }
    void Index(const char* key, const QComboBox* combo) { Integer(key, combo->currentIndex()); }
    void Lines(const char* key, const QPlainTextEdit* memo)
    {
        // The editor text is brought to CR LF breaks by ToCrLf, then each CR LF becomes "<br>" so
        // the value stays on one line of the file.
        Text(key, settings::ToStoredLines(settings::ToCrLf(memo->toPlainText())));
    }
    void Colour(const char* key, const ColorBox* box) { Integer(key, settings::ColourCode(box->color())); }
    void BackColour(const char* key, const ColorBox* box, const QCheckBox* transparent)
    {
        // -1 can never collide with a colour, because ColourCode leaves the top byte zero and so
        // gives only 0 to 16777215.
        Integer(key, transparent->isChecked() ? -1 : settings::ColourCode(box->color()));
    }
    void Font(const char* prefix, const WatermarkFont& font)
    {
        const std::string p = prefix;
        // Writes the same five prefixed keys that the reader's Font reads back.
        Text((p + "FontFace").c_str(), font.Name());
        Integer((p + "FontCharset").c_str(), font.Charset());
        Integer((p + "FontSize").c_str(), font.Size());
        Integer((p + "FontHeight").c_str(), font.Height());
        Integer((p + "FontStyle").c_str(), font.StyleCode());
    }
    // The flag of a document's custom placement, and its offsets when set.
    void Placement(const char* flagKey, const char* const (&keys)[4], bool on, const std::int32_t (&offsets)[4])
    {
        // When the flag is off, the four offset keys are not written and keep whatever the file
        // already held.
        Flag(flagKey, on);
        if (on)
            for (int i = 0; i < 4; ++i)
                Text(keys[i], settings::OffsetText(offsets[i]));
    }

private:
    platform::IniFile& m_file;
};

// The keys of the four view offsets, in the order of the record's offset arrays. The print keys
// below follow the same order with a "Prn" suffix.
const char* const kViewPlacementKeys[4] = {"WCPup", "WCPcenter", "WCPbottom", "WCPimage"};
const char* const kPrintPlacementKeys[4] = {"WCPupPrn", "WCPcenterPrn", "WCPbottomPrn", "WCPimagePrn"};

}  // namespace

// --- The page walker -----------------------------------------------------------

void TForm1::SaveSheetControls(QWidget* page, platform::IniFile& file, const char* section)
{
    // Only the page's direct children are visited, so controls nested inside other widgets are not
    // saved. Each control is stored under its object name by type: check boxes as 1 or 0, combos
    // by index, spin boxes by value and line edits as text. Other widgets are skipped.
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

void TForm1::LoadSheetControls(QWidget* page, platform::IniFile& file, const char* section)
{
    // Mirrors SaveSheetControls with the same keys. A missing key leaves each control's current
    // state as the default.
    for (QObject* child : page->children()) {
        const std::string key = child->objectName().toStdString();
        if (auto* check = qobject_cast<QCheckBox*>(child)) {
            check->setChecked(file.ReadInteger(section, key, check->isChecked() ? 1 : 0) != 0);
        } else if (auto* combo = qobject_cast<QComboBox*>(child)) {
            const int index = file.ReadInteger(section, key, combo->currentIndex());
            if (index >= 0 && index < combo->count())
                combo->setCurrentIndex(index);
        } else if (auto* spin = qobject_cast<QSpinBox*>(child)) {
            const int value = file.ReadInteger(section, key, spin->value());
            // A stored value outside the range becomes the minimum instead of the nearer bound.
            // For example, 500 in a 1 to 100 box gives 1.
            spin->setValue(value < spin->minimum() || value > spin->maximum() ? spin->minimum() : value);
        } else if (auto* edit = qobject_cast<QLineEdit*>(child)) {
            edit->setText(QString::fromStdString(file.ReadString(section, key, edit->text().toStdString())));
        }
    }
}

// --- Loading -------------------------------------------------------------------

void TForm1::LoadSettings()
{
    platform::IniFile file(m_server->SettingsFile());
    // Some eighty keys: read from one reading of the file.
    const platform::IniFile::Snapshot snapshot(file);
    const SettingsReader read(file);
    // The template record is filled from the controls after each one is set, so it holds what the
    // controls accepted rather than the raw stored values.
    core::DocumentSettings& t = m_parser->TemplateRecord();

    // The walker loads the display page first, and the record then copies the states those
    // controls ended up with.
    LoadSheetControls(ui->TabDisplaySettings, file, kSection);
    t.fullScreen = ui->CheckDSFullScreen->isChecked();
    t.pageView = ui->CmbDSPageView->currentIndex();
    t.viewerSizeOn = ui->CheckDSWinSize->isChecked();
    t.viewerWidth = ui->SpinDSViewerWidth->value();
    t.viewerHeight = ui->SpinDSViewerHeight->value();
    t.pageSize = ui->CmbDSZoomFactor->currentIndex();
    t.zoomPercent = ui->SpinDSZoomFactor->value();
    t.firstPage = ui->SpinDSOpenAtPage->value();
    t.hideBookmarks = ui->CheckDSHideBookmark->isChecked();
    t.enforceDisplay = ui->CheckDSEnforce->isChecked();

    ui->MemAccessdenied->setPlainText(read.Lines("CustMsg"));
    settings::SetMemoField(t.unauthorisedMessage, ui->MemAccessdenied);
    t.viewTextOn = read.Check("AddWTextOnView", ui->CheckAddTextWView);
    ui->MemWCustomText->setPlainText(read.Lines("WCustText"));
    settings::SetMemoField(t.viewText, ui->MemWCustomText);
    read.ExistingFile("Splash", ui->EditSplash, t.splashImagePath);

    // The print limit and the allowed print systems are read only when printing is allowed.
    // Otherwise their controls and record fields keep what they had.
    t.printAllowed = read.Check("PrintAllow", ui->CheckAllowPrint, false);
    if (t.printAllowed) {
        // The limit value goes into the record only when limiting is on.
        if (read.Check("PrintLimit", ui->CheckLimitPrinting, false))
            t.printLimit = read.Value("PrintLimitTo", ui->SpinPrintLimit, 10);
        t.printSystems = read.Index("UserCanPrint", ui->CmbUserCanPrint);
    }
    t.viewLimitOn = read.Check("ViewLimit", ui->CheckLimitViews, false);
    // Unlike the print limit, the view limit value is read whether or not limiting is on.
    t.viewLimit = read.Value("ViewLimitTo", ui->SpinViewsLimit, 10);
    t.macDisallowed = read.Check("DisallowMac", ui->CheckDisallowMac);

    t.viewTextNotOnFirstPage = read.Check("NoWOneFirst", ui->CheckNoWatermarkOnFirstPage, false);
    t.thinClientAllowed = read.Check("NoRemote", ui->CheckNoRemoteView);
    t.screenCaptureAllowed = read.Check("AllowScreenCap", ui->CheckAllowScreenCapt);
    t.enhancedScreenProtection = read.Check("EnchScreenCapt", ui->CheckEnchScreenCapt);
    // Index 0 clears the behind flag, and any other index sets it. The same rule holds for the
    // other order combos below.
    t.viewTextBehind = read.Index("WOrder", ui->CmbWOrder) != 0;
    // These four record fields copy the controls' current states, and no key is read for them
    // here.
    t.viewWatermarkOn = ui->CheckDocWatermark->isChecked();
    t.printWatermarkOn = ui->CheckPrintWatermark->isChecked();
    t.viewAddUserName = ui->CheckWUser->isChecked();
    t.viewAddDateTime = ui->CheckWDateTime->isChecked();

    t.viewTextPosition = read.Index("WTPos", ui->ComboWPosition, 10);
    t.viewWordWrap = read.Check("WWordWrap", ui->CheckWWordWrap, true);
    read.Font("WT", FontDialog1, t.viewFontName, t.viewFontCharset, t.viewFontSize, t.viewFontHeight,
              t.viewFontStyle);
    t.viewTextColour = read.Colour("WTFontColor", ui->ColorBoxWTextColor, 255);
    read.BackColour("WBkColor", ui->ColorBoxWBackColor, ui->CheckWTranspBack, t.viewBackColour,
                    t.viewBackTransparent);

    t.viewImageOn = read.Check("WAddImage", ui->CheckWAddImage, false);
    read.ExistingFile("WImage", ui->EditWImage, t.viewImagePath);
    t.viewImagePosition = read.Index("WImagePos", ui->ComboWImagePos, 0);
    // Opacities default to 255, and the sliders keep stored values within their range.
    t.viewImageOpacity = read.Value("WImageAlpha", ui->TrackWOpacity, 255);
    t.viewTextOpacity = read.Value("WTextAlpha", ui->TrackWTextOpacity, 255);

    // Expiry: 0 never, -1 some days after first use, else the date.
    const QDateTime earliest(QDate::currentDate().addDays(1), QTime(0, 0));
    // The earliest expiry the date control accepts is midnight at the start of tomorrow.
    ui->DateExpAt->setMinimumDateTime(earliest);
    // A missing or unreadable text gives 0, which selects "never".
    t.expiryDate = settings::ParseDayNumber(read.Text("Expiry", "0"));
    if (t.expiryDate == 0 || t.expiryDate == -1) {
        if (t.expiryDate == 0) {
            ui->RadioExpNever->setChecked(true);
        } else {
            // A missing day count falls back to what the spin box already shows.
            t.expireAfterDays = read.Integer("ExpiryAfter", ui->SpinExpDays->value());
            ui->SpinExpDays->setValue(t.expireAfterDays);
            ui->RadioExpAfter->setChecked(true);
        }
        // With no fixed date, the date control is preset to tomorrow's midnight plus three days,
        // which is midnight four days from today.
        ui->DateExpAt->setDateTime(earliest.addDays(3));
    } else {
        ui->RadioExpAt->setChecked(true);
        const QDateTime now = QDateTime::currentDateTime();
        // A stored date that has already passed is replaced by the moment five days from now, in
        // both the record and the control.
        if (t.expiryDate < settings::DayNumber(now))
            t.expiryDate = settings::DayNumber(now.addDays(5));
        ui->DateExpAt->setDateTime(settings::DateTimeOfDayNumber(t.expiryDate));
    }

    // 0 selects "never", a positive count selects "every", and -1 selects "each time". Any other
    // negative value checks no radio button.
    t.validityDays = read.Integer("Validity", 0);
    if (t.validityDays == 0)
        ui->RadioCheckNever->setChecked(true);
    else if (t.validityDays > 0)
        ui->RadioCheckEvery->setChecked(true);
    else if (t.validityDays == -1)
        ui->RadioCheckEachTime->setChecked(true);
    // The spin box shows the same stored value, or 10 when the key is missing, kept within the
    // spin box's range.
    ui->SpinCheckValidity->setValue(read.Integer("Validity", 10));

    const int access = read.Integer("DocAccess", 0);
    // Only access choices 0 to 2 are taken. Any other stored value leaves the combo, the record
    // and the publications text untouched.
    if (access >= 0 && access <= 2) {
        const int publication = read.Integer("DocPubID", 0);
        t.accessChoice = access;
        ui->CmbDocAccess->setCurrentIndex(access);
        // The access change handler runs before the publication list is examined.
        CmbDocAccessChange();
        const std::vector<std::string>& ids = m_server->PublicationIds();
        // Holds one flag per server publication id, set where the id's number equals the stored
        // one. For example, ids "3" and "7" with a stored 7 give {false, true}.
        std::vector<bool> marked;
        for (const std::string& id : ids)
            marked.push_back(common::Atol(id) == publication);
        // The publications text is written only for choice 2, with a positive stored id that
        // matches one of the server's ids, while the list shows at least one row.
        if (access == 2 && publication > 0 && ui->LvPublications->topLevelItemCount() > 0 &&
            std::find(marked.begin(), marked.end(), true) != marked.end())
            SetFieldText(t.publicationsText, PublicationsText(marked));
    }

    // Offsets are read only when the flag is set; otherwise the record keeps the offsets it
    // already had. The print placement below works the same way.
    t.viewCustomPlacementOn = read.Flag("WCP", false);
    if (t.viewCustomPlacementOn)
        read.Offsets(kViewPlacementKeys, t.viewCustomPlacement);

    t.viewImageBehind = read.Index("WImgOrder", ui->CmbWImageOrder) != 0;
    t.viewImageNotOnFirstPage = read.Check("NoWImgOnFirst", ui->CheckNoImageWatermarkOnFirstPage, false);
    t.noAccessAfterPrints = read.Check("NoViewAfterPrnDepleted", ui->CheckNoAccessAfterPrint);
    t.printTextOn = read.Check("AddWTextOnPrint", ui->CheckAddTextWPrint);

    ui->MemPrnWText->setPlainText(read.Lines("WPrnCustText"));
    settings::SetMemoField(t.printText, ui->MemPrnWText);
    t.printTextPosition = read.Index("WPrnTPos", ui->ComboWPrnPosition, 10);
    t.printTextOpacity = read.Value("WPrnTextAlpha", ui->TrackWPrnTextOpacity, 255);
    t.printWordWrap = read.Check("WPrnWordWrap", ui->CheckWPrnWordWrap, true);
    read.Font("WTPrn", FontDialogPrint, t.printFontName, t.printFontCharset, t.printFontSize, t.printFontHeight,
              t.printFontStyle);
    t.printTextColour = read.Colour("WTPrnFontColor", ui->ColorBoxWPrnTextColor, 255);
    read.BackColour("WPrnBkColor", ui->ColorBoxWPrnBackColor, ui->CheckWPrnTranspBack, t.printBackColour,
                    t.printBackTransparent);
    t.printTextBehind = read.Index("WPrnOrder", ui->ComboWPrnOrder) != 0;
    t.printTextNotOnFirstPage = read.Check("NoWPrnOnFirst", ui->CheckNoWatermarkOnFirstPagePrn, false);

    t.printImageOn = read.Check("WPrnAddImage", ui->CheckWPrnAddImage, false);
    read.ExistingFile("WPrnImage", ui->EditWPrnImage, t.printImagePath);
    t.printImagePosition = read.Index("WPrnImagePos", ui->ComboWPrnImagePos, 0);
    t.printImageOpacity = read.Value("WPrnImageAlpha", ui->TrackWPrnOpacity, 255);
    t.printImageBehind = read.Index("WPrnImgOrder", ui->ComboWImagePrnOrder) != 0;
    t.printImageNotOnFirstPage = read.Check("NoWPrnImgOnFirst", ui->CheckNoWatermarkImageOnFirstPagePrn, false);

    t.printCustomPlacementOn = read.Flag("WCPPrn", false);
    if (t.printCustomPlacementOn)
        read.Offsets(kPrintPlacementKeys, t.printCustomPlacement);

    // The logo text the edit already holds is the default when the key is missing.
    ui->EditViewerLogo->setText(
        QString::fromStdString(read.Text("EditViewerLogo", ui->EditViewerLogo->text().toStdString())));
    // Only a trimmed text longer than five characters is copied into the record's logo link.
    if (settings::Trimmed(ui->EditViewerLogo->text()).size() > 5)
        SetFieldText(t.viewerLogoLink, ui->EditViewerLogo->text());
}

// --- Saving --------------------------------------------------------------------

void TForm1::SaveSettings()
{
    // The file is opened with OwnerOnly access, while LoadSettings opens it with no access
    // argument.
    platform::IniFile file(m_server->SettingsFile(), platform::IniFile::Access::OwnerOnly);
    // Some eighty keys: written to the file in one go.
    platform::IniFile::Batch batch(file);
    SettingsWriter write(file);

    // The walker writes the display page under each control's object name, in the same section as
    // the named keys below.
    SaveSheetControls(ui->TabDisplaySettings, file, kSection);
    write.Check("AddWTextOnView", ui->CheckAddTextWView);
    write.Lines("CustMsg", ui->MemAccessdenied);
    write.Lines("WCustText", ui->MemWCustomText);
    write.Text("Splash", ui->EditSplash->text());
    write.Check("PrintAllow", ui->CheckAllowPrint);
    // Without printing, the print limits keep what they were.
    if (ui->CheckAllowPrint->isChecked()) {
        write.Check("PrintLimit", ui->CheckLimitPrinting);
        // The print limit value is written only while limiting is on.
        if (ui->CheckLimitPrinting->isChecked())
            write.Integer("PrintLimitTo", ui->SpinPrintLimit->value());
        write.Index("UserCanPrint", ui->CmbUserCanPrint);
    }
    write.Check("DisallowMac", ui->CheckDisallowMac);
    write.Check("ViewLimit", ui->CheckLimitViews);
    // The view limit value is written whatever its check box shows, since LoadSettings also reads
    // it either way.
    write.Integer("ViewLimitTo", ui->SpinViewsLimit->value());
    write.Check("NoWOneFirst", ui->CheckNoWatermarkOnFirstPage);
    write.Check("NoRemote", ui->CheckNoRemoteView);
    write.Check("AllowScreenCap", ui->CheckAllowScreenCapt);
    write.Check("EnchScreenCapt", ui->CheckEnchScreenCapt);
    write.Index("WOrder", ui->CmbWOrder);
    write.Check("WWhenView", ui->CheckDocWatermark);
    write.Check("WWhenPrint", ui->CheckPrintWatermark);
    write.Check("WUser", ui->CheckWUser);
    write.Check("WTime", ui->CheckWDateTime);
    write.Index("WTPos", ui->ComboWPosition);
    write.Check("WWordWrap", ui->CheckWWordWrap);
    write.Font("WT", FontDialog1);
    write.Colour("WTFontColor", ui->ColorBoxWTextColor);
    write.BackColour("WBkColor", ui->ColorBoxWBackColor, ui->CheckWTranspBack);
    write.Check("WAddImage", ui->CheckWAddImage);
    write.Text("WImage", ui->EditWImage->text());
    write.Index("WImagePos", ui->ComboWImagePos);
    write.Integer("WImageAlpha", ui->TrackWOpacity->value());
    write.Integer("WTextAlpha", ui->TrackWTextOpacity->value());

    // Writes the three forms LoadSettings reads back: 0 for never, -1 with ExpiryAfter for a count
    // of days, or the date as a day-number text.
    if (ui->RadioExpNever->isChecked()) {
        write.Integer("Expiry", 0);
    } else if (ui->RadioExpAt->isChecked()) {
        // The text form always uses "." as the decimal point. For example, noon on 1 January 1900
        // is written as "2.5".
        write.Text("Expiry", settings::DayNumberText(settings::DayNumber(ui->DateExpAt->dateTime())));
    } else {
        write.Integer("Expiry", -1);
        write.Integer("ExpiryAfter", ui->SpinExpDays->value());
    }
    // Writes -1 for each time, 0 for never, and otherwise the spin box's day count.
    if (ui->RadioCheckEachTime->isChecked())
        write.Integer("Validity", -1);
    else
        write.Integer("Validity", ui->RadioCheckNever->isChecked() ? 0 : ui->SpinCheckValidity->value());

    write.Index("DocAccess", ui->CmbDocAccess);
    // Stays "0" unless access choice 2 has a selected row that maps to a server id.
    std::string publication = "0";
    const QList<QTreeWidgetItem*> chosen = ui->LvPublications->selectedItems();
    if (ui->CmbDocAccess->currentIndex() == 2 && !chosen.isEmpty()) {
        // The first selected row's position among the top-level items indexes the server's id
        // list. A row past the list's end, or -1 turned into a huge size_t, keeps "0".
        const auto row = static_cast<std::size_t>(ui->LvPublications->indexOfTopLevelItem(chosen.first()));
        if (row < m_server->PublicationIds().size())
            publication = m_server->PublicationIds()[row];
    }
    write.Text("DocPubID", publication);

    // Custom placements come from the first selected document in the file list, not from the
    // controls. With no selection neither placement is written, and the file keeps its old values.
    const std::vector<int> selected = SelectedFileRows();
    const core::DocumentSettings* document = selected.empty() ? nullptr : &m_parser->Document(selected.front());
    if (document)
        write.Placement("WCP", kViewPlacementKeys, document->viewCustomPlacementOn, document->viewCustomPlacement);

    write.Index("WImgOrder", ui->CmbWImageOrder);
    write.Check("NoWImgOnFirst", ui->CheckNoImageWatermarkOnFirstPage);
    write.Check("AddWTextOnPrint", ui->CheckAddTextWPrint);
    write.Lines("WPrnCustText", ui->MemPrnWText);
    write.Index("WPrnTPos", ui->ComboWPrnPosition);
    write.Integer("WPrnTextAlpha", ui->TrackWPrnTextOpacity->value());
    write.Check("WPrnWordWrap", ui->CheckWPrnWordWrap);
    write.Font("WTPrn", FontDialogPrint);
    write.Colour("WTPrnFontColor", ui->ColorBoxWPrnTextColor);
    write.BackColour("WPrnBkColor", ui->ColorBoxWPrnBackColor, ui->CheckWPrnTranspBack);
    write.Index("WPrnOrder", ui->ComboWPrnOrder);
    write.Check("NoWPrnOnFirst", ui->CheckNoWatermarkOnFirstPagePrn);
    write.Check("WPrnAddImage", ui->CheckWPrnAddImage);
    write.Text("WPrnImage", ui->EditWPrnImage->text());
    write.Index("WPrnImagePos", ui->ComboWPrnImagePos);
    write.Integer("WPrnImageAlpha", ui->TrackWPrnOpacity->value());
    write.Index("WPrnImgOrder", ui->ComboWImagePrnOrder);
    write.Check("NoWPrnImgOnFirst", ui->CheckNoWatermarkImageOnFirstPagePrn);
    write.Check("NoViewAfterPrnDepleted", ui->CheckNoAccessAfterPrint);
    if (document)
        write.Placement("WCPPrn", kPrintPlacementKeys, document->printCustomPlacementOn,
                        document->printCustomPlacement);
    write.Text("EditViewerLogo", ui->EditViewerLogo->text());
}

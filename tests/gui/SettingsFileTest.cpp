// The "Settings" section of the settings file: every key through a real INI
// file and back, the order of a fresh file, the value forms, the page walker
// and the rules that loading applies to stored values.

#include "GuiTestSupport.h"

#include "platform/FileSystem.h"
#include "platform/Ini.h"
#include "platform/Utf.h"
#include "gui/widgets/ColorBox.h"
#include "gui/mainwindow/SettingsFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

namespace {

using guitest::Control;

// The value a control shows, as the settings file would hold it.
int ControlValue(QWidget& window, const char* name)
{
    // Looks the control up by object name anywhere below the window. QCheckBox and QRadioButton
    // both derive from QAbstractButton, so any checkable button reports 1 or 0 before the combo,
    // spin and slider casts are tried.
    QObject* control = window.findChild<QObject*>(name);
    if (auto* check = qobject_cast<QAbstractButton*>(control))
        return check->isChecked() ? 1 : 0;
    if (auto* combo = qobject_cast<QComboBox*>(control))
        return combo->currentIndex();
    if (auto* spin = qobject_cast<QSpinBox*>(control))
        return spin->value();
    if (auto* track = qobject_cast<QSlider*>(control))
        return track->value();
    // A name that matches none of the four kinds records a non-fatal failure and returns -99, a
    // value no case here expects, so the caller's comparison fails too and prints the control's
    // name.
    ADD_FAILURE() << "no value control " << name;
    return -99;
}

// Gives the same text form of a day number that the Expiry key holds, so the tests write expiry
// dates the way a save would.
std::string DayText(double dayNumber)
{
    return settings::DayNumberText(dayNumber);
}

// Today's day number with the time of day cut off. Adding a fraction such as 30.5 then gives an
// exact value that can be compared with EXPECT_EQ after the round trip through the file.
double Today()
{
    return std::floor(settings::DayNumber(QDateTime::currentDateTime()));
}

// Load hands the lines to WriteSettings and then starts a window with one document named "film".
// The section is therefore read at start-up, and that document is built from the template the load
// produced.
class SettingsFileTest : public guitest::GuiTest {
protected:
    std::unique_ptr<MainWindow> Load(const std::vector<std::string>& lines)
    {
        WriteSettings(lines);
        return StartWithDocuments({Document("film")});
    }
};

// Every key is given a value that differs from its default and is then checked twice: once in the
// template record after loading, and once as text after a save into a fresh file.
TEST_F(SettingsFileTest, EveryKeyComesBackFromTheFileUnchanged)
{
    // The image files really exist, because loading drops the paths of files that are missing.
    const std::string splash = Document("splash.png", "png");
    const std::string viewImage = Document("view.jpg", "jpg");
    const std::string printImage = Document("print.png", "png");
    // A date 30.5 days ahead is in the future, so it is kept as a set expiry date; the half day
    // shows that the time of day survives the round trip.
    const std::string expiry = DayText(Today() + 30.5);
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"CheckDSFullScreen", "1"}, {"CheckDSHideBookmark", "1"}, {"CheckDSEnforce", "1"}, {"CmbDSPageView", "2"},
        {"CheckDSWinSize", "1"}, {"SpinDSViewerWidth", "1024"}, {"SpinDSViewerHeight", "700"},
        {"CmbDSZoomFactor", "3"}, {"SpinDSZoomFactor", "150"}, {"SpinDSOpenAtPage", "4"},
        {"AddWTextOnView", "1"}, {"CustMsg", "Stop here<br>Buy a licence – nötig"},
        {"WCustText", "%UserName%<br>%DateTime%"}, {"Splash", splash}, {"PrintAllow", "1"}, {"PrintLimit", "1"},
        {"PrintLimitTo", "3"}, {"UserCanPrint", "2"}, {"DisallowMac", "1"}, {"ViewLimit", "1"},
        {"ViewLimitTo", "42"}, {"NoWOneFirst", "1"}, {"NoRemote", "1"}, {"AllowScreenCap", "1"},
        {"EnchScreenCapt", "1"}, {"WOrder", "1"}, {"WTPos", "3"}, {"WWordWrap", "0"},
        {"WTFontFace", "DejaVu Sans"}, {"WTFontCharset", "238"}, {"WTFontSize", "12"}, {"WTFontHeight", "-16"},
        {"WTFontStyle", "6"}, {"WTFontColor", "65280"}, {"WBkColor", "8421504"}, {"WAddImage", "1"},
        {"WImage", viewImage}, {"WImagePos", "5"}, {"WImageAlpha", "128"}, {"WTextAlpha", "200"},
        {"Expiry", expiry}, {"Validity", "7"}, {"DocAccess", "1"}, {"DocPubID", "0"}, {"WCP", "1"},
        {"WCPup", "4294967291"}, {"WCPcenter", "10"}, {"WCPbottom", "20"}, {"WCPimage", "30"},
        {"WImgOrder", "1"}, {"NoWImgOnFirst", "1"}, {"AddWTextOnPrint", "1"},
        {"WPrnCustText", "Printed by %UserName%"}, {"WPrnTPos", "8"}, {"WPrnTextAlpha", "90"},
        {"WPrnWordWrap", "0"}, {"WTPrnFontFace", "Courier"}, {"WTPrnFontCharset", "0"}, {"WTPrnFontSize", "10"},
        {"WTPrnFontHeight", "-13"}, {"WTPrnFontStyle", "13"}, {"WTPrnFontColor", "16711680"},
        {"WPrnBkColor", "-1"}, {"WPrnOrder", "1"}, {"NoWPrnOnFirst", "1"}, {"WPrnAddImage", "1"},
        {"WPrnImage", printImage}, {"WPrnImagePos", "6"}, {"WPrnImageAlpha", "64"}, {"WPrnImgOrder", "1"},
        {"NoWPrnImgOnFirst", "1"}, {"NoViewAfterPrnDepleted", "1"}, {"WCPPrn", "1"}, {"WCPupPrn", "1"},
        {"WCPcenterPrn", "2"}, {"WCPbottomPrn", "3"}, {"WCPimagePrn", "4294967295"},
        {"EditViewerLogo", "https://cdn.example.com/brand/logo.jpg"},
    };
    std::vector<std::string> lines;
    for (const auto& [key, value] : keys)
        lines.push_back(key + "=" + value);
    // Written but never read: these four keys always save what their hidden
    // boxes start with.
    for (const char* unread : {"WWhenView=0", "WWhenPrint=0", "WUser=1", "WTime=1"})
        lines.push_back(unread);
    // The file is read once, at start-up, and everything after this compares against what that
    // load produced.
    auto window = Load(lines);

    const core::DocumentSettings& t = window->Parser().TemplateRecord();
    EXPECT_TRUE(t.fullScreen && t.hideBookmarks && t.enforceDisplay && t.viewerSizeOn);
    EXPECT_EQ(t.pageView, 2);
    EXPECT_EQ(t.viewerWidth, 1024);
    EXPECT_EQ(t.viewerHeight, 700);
    EXPECT_EQ(t.pageSize, 3);
    EXPECT_EQ(t.zoomPercent, 150);
    EXPECT_EQ(t.firstPage, 4);
    EXPECT_TRUE(t.viewTextOn);
    // Each <br> tag becomes CR LF in the record, and the non-ASCII text stays UTF-8 as NarrowField
    // returns it.
    EXPECT_EQ(core::NarrowField(t.unauthorisedMessage), "Stop here\r\nBuy a licence – nötig");
    EXPECT_EQ(core::NarrowField(t.viewText), "%UserName%\r\n%DateTime%");
    // Path fields are wide, so they are compared as UTF-16 text.
    EXPECT_EQ(core::WideField(t.splashImagePath), platform::Utf8ToUtf16(splash));
    EXPECT_TRUE(t.printAllowed);
    EXPECT_EQ(t.printLimit, 3);
    EXPECT_EQ(t.printSystems, 2);
    EXPECT_TRUE(t.macDisallowed && t.viewLimitOn);
    EXPECT_EQ(t.viewLimit, 42);
    EXPECT_TRUE(t.viewTextNotOnFirstPage && t.thinClientAllowed && t.screenCaptureAllowed &&
                t.enhancedScreenProtection && t.viewTextBehind);
    EXPECT_TRUE(t.viewWatermarkOn && t.printWatermarkOn);
    // WUser=1 and WTime=1 were in the file, yet both flags are off: those keys are not read.
    EXPECT_FALSE(t.viewAddUserName || t.viewAddDateTime);
    EXPECT_EQ(t.viewTextPosition, 3);
    EXPECT_FALSE(t.viewWordWrap);
    EXPECT_EQ(core::NarrowField(t.viewFontName), "DejaVu Sans");
    EXPECT_EQ(t.viewFontCharset, 238);
    EXPECT_EQ(t.viewFontSize, 12);
    EXPECT_EQ(t.viewFontHeight, -16);
    EXPECT_EQ(t.viewFontStyle, 6);
    // 65280 is 0x00FF00. Colour codes keep red in the low byte, so this is pure green, stored as
    // written.
    EXPECT_EQ(t.viewTextColour, 65280u);
    EXPECT_EQ(t.viewBackColour, 8421504u);
    // WBkColor holds a real colour here, so the view background is opaque. WPrnBkColor=-1 is what
    // makes the print background transparent.
    EXPECT_FALSE(t.viewBackTransparent);
    EXPECT_TRUE(t.viewImageOn);
    EXPECT_EQ(core::WideField(t.viewImagePath), platform::Utf8ToUtf16(viewImage));
    EXPECT_EQ(t.viewImagePosition, 5);
    EXPECT_EQ(t.viewImageOpacity, 128);
    EXPECT_EQ(t.viewTextOpacity, 200);
    EXPECT_EQ(t.expiryDate, Today() + 30.5);
    // Because a set date is chosen, the after-days count stays 0.
    EXPECT_EQ(t.expireAfterDays, 0);
    EXPECT_EQ(t.validityDays, 7);
    EXPECT_EQ(t.accessChoice, 1);
    EXPECT_TRUE(t.viewCustomPlacementOn);
    // WCPup=4294967291 is the unsigned 32-bit form of -5 (2^32 − 5 = 4294967291), so the first
    // offset reads back as -5.
    EXPECT_EQ(std::vector<int>(t.viewCustomPlacement, t.viewCustomPlacement + 4), std::vector<int>({-5, 10, 20, 30}));
    EXPECT_TRUE(t.viewImageBehind && t.viewImageNotOnFirstPage && t.printTextOn);
    EXPECT_EQ(core::NarrowField(t.printText), "Printed by %UserName%");
    EXPECT_EQ(t.printTextPosition, 8);
    EXPECT_EQ(t.printTextOpacity, 90);
    EXPECT_FALSE(t.printWordWrap);
    EXPECT_EQ(core::NarrowField(t.printFontName), "Courier");
    EXPECT_EQ(t.printFontCharset, 0);
    EXPECT_EQ(t.printFontSize, 10);
    EXPECT_EQ(t.printFontHeight, -13);
    EXPECT_EQ(t.printFontStyle, 13);
    EXPECT_EQ(t.printTextColour, 16711680u);
    EXPECT_TRUE(t.printBackTransparent);
    EXPECT_TRUE(t.printTextBehind && t.printTextNotOnFirstPage && t.printImageOn);
    EXPECT_EQ(core::WideField(t.printImagePath), platform::Utf8ToUtf16(printImage));
    EXPECT_EQ(t.printImagePosition, 6);
    EXPECT_EQ(t.printImageOpacity, 64);
    EXPECT_TRUE(t.printImageBehind && t.printImageNotOnFirstPage && t.noAccessAfterPrints);
    EXPECT_TRUE(t.printCustomPlacementOn);
    // In the same way, WCPimagePrn=4294967295 (2^32 − 1) becomes -1.
    EXPECT_EQ(std::vector<int>(t.printCustomPlacement, t.printCustomPlacement + 4), std::vector<int>({1, 2, 3, -1}));
    EXPECT_EQ(core::NarrowField(t.viewerLogoLink), "https://cdn.example.com/brand/logo.jpg");

    // The listed document was made from the template.
    EXPECT_EQ(window->Parser().Document(0).viewFontStyle, 6);
    EXPECT_EQ(window->Parser().Document(0).printCustomPlacement[3], -1);

    // Removing the file first makes the save write a new file, so every value checked below comes
    // from the window and none from lines left over from the load.
    platform::RemoveFile(SettingsFile());
    window->SaveSettings();
    // Every key saves exactly the text it was loaded from, including the unsigned offsets and the
    // -1 background.
    for (const auto& [key, value] : keys)
        EXPECT_EQ(StoredValue(key), value) << key;
    // The four unread keys save the start values of their hidden boxes, whatever the file said.
    const std::map<std::string, std::string> unread = {{"WWhenView", "1"}, {"WWhenPrint", "1"}, {"WUser", "0"},
                                                       {"WTime", "0"}};
    for (const auto& [key, value] : unread)
        EXPECT_EQ(StoredValue(key), value) << key;
}

// With no file written beforehand, the window starts from its own defaults, and a save to a new
// file shows both the order of the keys and the default values.
TEST_F(SettingsFileTest, FreshFileHoldsTheKeysInTableOrderWithTheDefaults)
{
    auto window = StartWithDocuments({Document("film")});
    // Printing, the print limit, the after-days expiry and both custom placements are switched on
    // so that the keys tied to these choices, such as PrintLimitTo, ExpiryAfter and the WCP
    // offsets, are in the file too.
    Control<QCheckBox>(*window, "CheckAllowPrint")->setChecked(true);
    Control<QCheckBox>(*window, "CheckLimitPrinting")->setChecked(true);
    Control<QRadioButton>(*window, "RadioExpAfter")->setChecked(true);
    window->Parser().Document(0).viewCustomPlacementOn = 1;
    window->Parser().Document(0).printCustomPlacementOn = 1;
    platform::RemoveFile(SettingsFile());
    window->SaveSettings();

    const std::vector<std::string> expected = {
        "CheckDSFullScreen", "CheckDSHideBookmark", "CheckDSEnforce", "CmbDSPageView", "CheckDSWinSize",
        "SpinDSViewerWidth", "SpinDSViewerHeight", "CmbDSZoomFactor", "SpinDSZoomFactor", "SpinDSOpenAtPage",
        "AddWTextOnView", "CustMsg", "WCustText", "Splash", "PrintAllow", "PrintLimit", "PrintLimitTo",
        "UserCanPrint", "DisallowMac", "ViewLimit", "ViewLimitTo", "NoWOneFirst", "NoRemote", "AllowScreenCap",
        "EnchScreenCapt", "WOrder", "WWhenView", "WWhenPrint", "WUser", "WTime", "WTPos", "WWordWrap", "WTFontFace",
        "WTFontCharset", "WTFontSize", "WTFontHeight", "WTFontStyle", "WTFontColor", "WBkColor", "WAddImage",
        "WImage", "WImagePos", "WImageAlpha", "WTextAlpha", "Expiry", "ExpiryAfter", "Validity", "DocAccess",
        "DocPubID", "WCP", "WCPup", "WCPcenter", "WCPbottom", "WCPimage", "WImgOrder", "NoWImgOnFirst",
        "AddWTextOnPrint", "WPrnCustText", "WPrnTPos", "WPrnTextAlpha", "WPrnWordWrap", "WTPrnFontFace",
        "WTPrnFontCharset", "WTPrnFontSize", "WTPrnFontHeight", "WTPrnFontStyle", "WTPrnFontColor", "WPrnBkColor",
        "WPrnOrder", "NoWPrnOnFirst", "WPrnAddImage", "WPrnImage", "WPrnImagePos", "WPrnImageAlpha", "WPrnImgOrder",
        "NoWPrnImgOnFirst", "NoViewAfterPrnDepleted", "WCPPrn", "WCPupPrn", "WCPcenterPrn", "WCPbottomPrn",
        "WCPimagePrn", "EditViewerLogo"};
    // KeyNames lists keys in file order, so this checks the order in which a save writes them, not
    // only which keys are present.
    EXPECT_EQ(platform::IniFile(SettingsFile()).KeyNames("Settings"), expected);

    // Without a file the text positions are "Across the page", not the
    // pages' initial "Top, Center and Bottom".
    const std::map<std::string, std::string> defaults = {
        {"CmbDSPageView", "1"}, {"SpinDSViewerWidth", "800"}, {"SpinDSViewerHeight", "600"},
        {"SpinDSZoomFactor", "100"}, {"SpinDSOpenAtPage", "1"}, {"CustMsg", ""}, {"PrintLimitTo", "1"},
        {"ViewLimitTo", "10"}, {"WTPos", "10"}, {"WPrnTPos", "10"}, {"WWordWrap", "1"}, {"WTFontFace", "Tahoma"},
        {"WTFontCharset", "1"}, {"WTFontSize", "9"}, {"WTFontHeight", "-12"}, {"WTFontStyle", "8"},
        {"WTFontColor", "255"}, {"WBkColor", "16777215"}, {"WImageAlpha", "255"}, {"WTextAlpha", "255"},
        {"Expiry", "-1"}, {"ExpiryAfter", "10"}, {"Validity", "0"}, {"DocAccess", "0"}, {"DocPubID", "0"},
        {"WCP", "1"}, {"WCPup", "0"}, {"WPrnBkColor", "16777215"}, {"EditViewerLogo", ""}};
    // Expiry -1 together with ExpiryAfter 10 is how the after-days choice is stored; 10 is also
    // its default count.
    for (const auto& [key, value] : defaults)
        EXPECT_EQ(StoredValue(key), value) << key;
}

// The window reads and writes the section through the same module as the
// command line: both give the same template and write the same keys.
TEST_F(SettingsFileTest, TheWindowAndTheCommandLineReadAndWriteTheSectionAlike)
{
    const std::string image = Document("view.png", "png");
    // The file mixes out-of-range values (50000, 7, 12), other integer forms ($20, $FF8040), a
    // missing image, an unsigned offset, junk and a padded link. Both readers must therefore apply
    // the same rules, not merely agree on plain values.
    WriteSettings({"CheckDSWinSize=1", "SpinDSViewerWidth=50000", "CmbDSZoomFactor=2", "AddWTextOnView=1",
                   "CustMsg=Stop<BR>here", "Splash=" + folder.File("gone.png"), "PrintAllow=1", "PrintLimit=1",
                   "PrintLimitTo=50000", "UserCanPrint=7", "ViewLimit=1", "ViewLimitTo=$20", "DisallowMac=1",
                   "WOrder=1", "WTPos=12", "WTFontFace=DejaVu Sans", "WTFontSize=20", "WTFontHeight=-16",
                   "WTFontColor=$FF8040", "WBkColor=-1", "WAddImage=1", "WImage=" + image, "WImageAlpha=5",
                   "Expiry=" + DayText(Today() + 12.75), "Validity=-1", "DocAccess=1", "WCP=1",
                   "WCPup=4294967291", "WPrnCustText=<br>x", "WPrnTPos=3", "WTPrnFontStyle=5",
                   "WPrnBkColor=123456", "NoViewAfterPrnDepleted=1", "WCPPrn=1", "WCPbottomPrn=junk",
                   "EditViewerLogo= logo.jpg "});
    auto window = StartWithDocuments({Document("film")});

    settings::SettingsPage page;
    auto core = std::make_unique<core::DocumentSettings>();
    std::string error;
    // LoadTemplate reads the same file with no window, into a new page and record, as the command
    // line does; error carries the reason if it fails.
    ASSERT_TRUE(settings::LoadTemplate(SettingsFile(), {}, page, *core, error)) << error;
    // The window's template is copied so that both records can be cleared of their non-section
    // fields and then compared.
    auto shown = std::make_unique<core::DocumentSettings>(window->Parser().TemplateRecord());
    // What the section does not hold.
    for (core::DocumentSettings* record : {core.get(), shown.get()}) {
        // Clearing these fields in both records leaves only what came from the section, so any
        // difference found below comes from reading the section.
        std::memset(record->sourcePath, 0, sizeof record->sourcePath);
        std::memset(record->outputPath, 0, sizeof record->outputPath);
        std::memset(record->sizeText, 0, sizeof record->sizeText);
        std::memset(record->title, 0, sizeof record->title);
        record->showProgress = record->overwriteAll = record->makeBackup = 0;
    }
    // The whole records are compared byte by byte. std::mismatch returns the first differing
    // position, and a distance equal to sizeof(DocumentSettings) means no byte differed.
    const auto* a = reinterpret_cast<const unsigned char*>(core.get());
    const auto* b = reinterpret_cast<const unsigned char*>(shown.get());
    const auto differ = std::mismatch(a, a + sizeof(core::DocumentSettings), b);
    EXPECT_EQ(differ.first - a, static_cast<std::ptrdiff_t>(sizeof(core::DocumentSettings)))
        << "the templates differ from byte " << differ.first - a;

    // Reads every key of the Settings section with its text into a std::map. The map is ordered by
    // key, so the comparison ignores the order in which the keys were written.
    const auto stored = [](const std::string& path) {
        const platform::IniFile file(path);
        std::map<std::string, std::string> values;
        for (const std::string& key : file.KeyNames("Settings"))
            values[key] = file.ReadString("Settings", key, "");
        return values;
    };
    platform::RemoveFile(SettingsFile());
    window->SaveSettings();
    platform::IniFile written(folder.File("core.ini"));
    // WriteSection writes the command line's page and the window's first document into a separate
    // file; the two files must then hold the same keys with the same texts.
    ASSERT_TRUE(settings::WriteSection(written, page, &window->Parser().Document(0), error)) << error;
    EXPECT_EQ(stored(SettingsFile()), stored(folder.File("core.ini")));
}

// Settings files carried over from Windows: 8-bit text in Windows-1252 with
// CR LF line ends, and a file saved as "Unicode" (UTF-16); neither has font
// styles, so the fonts stay bold. A save keeps the file's own form and
// changes only the lines whose values changed.
TEST_F(SettingsFileTest, SettingsFilesWrittenOnWindowsReadRightAndKeepTheirForm)
{
    // The fixtures are read from the source tree, located through the JXD_TEST_SOURCE_DIR macro.
    const std::string fixtures = std::string(JXD_TEST_SOURCE_DIR) + "/tests/settings/fixtures/";
    {
        SCOPED_TRACE("Windows-1252, CR LF");
        const std::string original = testsupport::ReadFile(fixtures + "windows-1252-crlf.ini");
        // The fixture is copied over the settings file before start-up, so the window loads it
        // exactly as it was saved on Windows.
        testsupport::WriteFile(SettingsFile(), original);
        auto window = StartWithDocuments({Document("film")});
        const core::DocumentSettings& t = window->Parser().TemplateRecord();
        // The 8-bit text is decoded from Windows-1252 into UTF-8 in the record, and <br> becomes
        // CR LF as usual.
        EXPECT_EQ(core::NarrowField(t.unauthorisedMessage),
                  "Accès refusé\r\nVeuillez contacter l'éditeur – merci");
        EXPECT_EQ(core::NarrowField(t.viewText), "Vertraulich für %UserName%");
        EXPECT_EQ(core::NarrowField(t.printText), "Imprimé le %DateTime% · «copie»");
        // The memo shows the line break as a single LF, which is how QPlainTextEdit holds it.
        EXPECT_EQ(Control<QPlainTextEdit>(*window, "MemAccessdenied")->toPlainText(),
                  QString::fromUtf8("Accès refusé\nVeuillez contacter l'éditeur – merci"));
        EXPECT_EQ(t.viewFontStyle, core::kFontBold);
        EXPECT_EQ(t.printFontStyle, core::kFontBold);
        // The listed document takes the bold style from the template as well.
        EXPECT_EQ(window->Parser().Document(0).viewFontStyle, core::kFontBold);

        window->SaveSettings();
        const std::string saved = testsupport::ReadFile(SettingsFile());
        EXPECT_EQ(StoredValue("CustMsg"), "Accès refusé<br>Veuillez contacter l'éditeur – merci");
        // The fixture holds no style keys, yet the save writes 8 for both fonts: the stored form
        // of the bold style they kept.
        EXPECT_EQ(StoredValue("WTFontStyle"), "8");
        EXPECT_EQ(StoredValue("WTPrnFontStyle"), "8");
        // An rfind at position 0 returning 0 is a starts-with test: the Connection section must
        // still come first, with its lines and CR LF ends unchanged.
        EXPECT_EQ(saved.rfind("[Connection]\r\ncType=0\r\nProxServ=\r\n[Settings]\r\n", 0), 0u) << saved;
        // Counts every LF that is not preceded by CR; even one would mean a line was written with
        // a bare LF.
        std::size_t bareLineFeeds = 0;
        for (std::size_t i = 0; i < saved.size(); ++i)
            bareLineFeeds += saved[i] == '\n' && (i == 0 || saved[i - 1] != '\r');
        EXPECT_EQ(bareLineFeeds, 0u) << "CR LF stays CR LF";
        EXPECT_EQ(saved.find("\r\n\r\n"), std::string::npos) << "no blank lines added";
        // Lines whose values did not change are as they were.
        for (const char* unchanged : {"\r\nWTFontSize=12\r\n", "\r\nWTPos=3\r\n", "\r\nWTFontHeight=-16\r\n"})
            EXPECT_NE(saved.find(unchanged), std::string::npos) << unchanged;
    }
    {
        SCOPED_TRACE("UTF-16");
        const std::string original = testsupport::ReadFile(fixtures + "unicode.ini");
        testsupport::WriteFile(SettingsFile(), original);
        auto window = StartWithDocuments({Document("film")});
        const core::DocumentSettings& t = window->Parser().TemplateRecord();
        EXPECT_EQ(core::NarrowField(t.unauthorisedMessage), "Доступ запрещён\r\nΩmega – Ünïcode");
        EXPECT_EQ(core::NarrowField(t.viewText), "Sólo lectura");
        EXPECT_EQ(t.viewTextPosition, 2);
        EXPECT_EQ(t.viewFontStyle, core::kFontBold);

        // Only the custom view text is changed, so WCustText is the one value in the saved file
        // that should differ.
        Control<QPlainTextEdit>(*window, "MemWCustomText")->setPlainText(QString::fromUtf8("Nur für dich"));
        window->SaveSettings();
        const std::string saved = testsupport::ReadFile(SettingsFile());
        ASSERT_GE(saved.size(), 2u);
        // FF FE is the UTF-16 little-endian byte order mark. The save must keep it and write whole
        // 16-bit units, hence the even size.
        EXPECT_EQ(saved.substr(0, 2), "\xFF\xFE") << "still UTF-16";
        EXPECT_EQ(saved.size() % 2, 0u);
        std::u16string text;
        // Rebuilds each 16-bit unit from a pair of bytes, low byte first, after skipping the
        // two-byte mark; the text is then converted to UTF-8 for the checks.
        for (std::size_t i = 2; i + 1 < saved.size(); i += 2)
            text += static_cast<char16_t>(static_cast<unsigned char>(saved[i]) |
                                          static_cast<unsigned char>(saved[i + 1]) << 8);
        const std::string utf8 = platform::Utf16ToUtf8(text);
        // The Settings section must still open the file, with CustMsg written back with <br> and
        // the new WCustText right after it.
        EXPECT_EQ(utf8.rfind("[Settings]\r\nCustMsg=Доступ запрещён<br>Ωmega – Ünïcode\r\nWCustText=Nur für dich\r\n", 0),
                  0u)
            << utf8;
        // The Updater section that followed must survive the save.
        EXPECT_NE(utf8.find("\r\n[Updater]\r\nLastCheck="), std::string::npos) << utf8;
        EXPECT_EQ(StoredValue("WTFontStyle"), "8");
    }
}

TEST_F(SettingsFileTest, LoadKeepsStoredNumbersWithinTheControlsRules)
{
    struct Case {
        std::vector<std::string> lines;
        const char* control;
        int expected;
    };
    // Two kinds of handling are at work. A spin box filled by the page walker drops an
    // out-of-range value to its minimum (300 gives 10), while one set directly is clamped to its
    // bounds (50000 gives 34000). Text with no number leaves the default (twelve leaves 10), and
    // any non-zero flag checks its box (7 gives 1).
    const Case cases[] = {
        // The page walker sets the minimum for a value out of range.
        {{"SpinDSZoomFactor=5"}, "SpinDSZoomFactor", 10},
        {{"SpinDSZoomFactor=300"}, "SpinDSZoomFactor", 10},
        {{"SpinDSViewerWidth=50000"}, "SpinDSViewerWidth", 1},
        // An index outside the list leaves the choice as it is.
        {{"CmbDSPageView=7"}, "CmbDSPageView", 1},
        {{"CmbDSPageView=-1"}, "CmbDSPageView", 1},
        {{"PrintAllow=1", "UserCanPrint=7"}, "CmbUserCanPrint", 0},
        {{"WTPos=12"}, "ComboWPosition", 11},
        {{"WOrder=2"}, "CmbWOrder", 0},
        // Spin boxes and bars set directly keep to their range.
        {{"PrintAllow=1", "PrintLimit=1", "PrintLimitTo=50000"}, "SpinPrintLimit", 34000},
        {{"WImageAlpha=5"}, "TrackWOpacity", 10},
        {{"WPrnTextAlpha=999"}, "TrackWPrnTextOpacity", 255},
        {{"Validity=-1"}, "SpinCheckValidity", 1},
        {{}, "SpinCheckValidity", 10},
        // Integer forms.
        {{"ViewLimitTo=0x1F"}, "SpinViewsLimit", 31},
        {{"ViewLimitTo=$20"}, "SpinViewsLimit", 32},
        {{"ViewLimitTo=twelve"}, "SpinViewsLimit", 10},
        {{"CheckDSFullScreen=7"}, "CheckDSFullScreen", 1},
        {{"NoRemote=0x0"}, "CheckNoRemoteView", 0},
        {{}, "ComboWPosition", 10},
        {{}, "ComboWPrnPosition", 10},
    };
    // Each case starts its own window from its own file, so no case sees another case's values.
    for (const Case& c : cases) {
        auto window = Load(c.lines);
        EXPECT_EQ(ControlValue(*window, c.control), c.expected)
            << c.control << " from " << (c.lines.empty() ? "no key" : c.lines.back());
    }
}

TEST_F(SettingsFileTest, WithoutPrintingTheLimitsAreNeitherReadNorWritten)
{
    // With PrintAllow=0 the limit keys are skipped on load: the controls keep their start values
    // and the record holds 0.
    auto window = Load({"PrintAllow=0", "PrintLimit=1", "PrintLimitTo=50", "UserCanPrint=2"});
    EXPECT_FALSE(Control<QCheckBox>(*window, "CheckLimitPrinting")->isChecked());
    EXPECT_EQ(Control<QSpinBox>(*window, "SpinPrintLimit")->value(), 1);
    EXPECT_EQ(Control<QComboBox>(*window, "CmbUserCanPrint")->currentIndex(), 0);
    EXPECT_EQ(window->Parser().TemplateRecord().printLimit, 0);
    EXPECT_EQ(window->Parser().TemplateRecord().printSystems, 0);
    // The save does not rewrite these keys either, so the file keeps the 1, 50 and 2 that the load
    // wrote.
    window->SaveSettings();
    EXPECT_EQ(StoredValue("PrintAllow"), "0");
    EXPECT_EQ(StoredValue("PrintLimit"), "1");
    EXPECT_EQ(StoredValue("PrintLimitTo"), "50");
    EXPECT_EQ(StoredValue("UserCanPrint"), "2");

    // Printing without a copy limit: the limit stays unread and unwritten.
    auto limited = Load({"PrintAllow=1", "PrintLimit=0", "PrintLimitTo=50", "UserCanPrint=1"});
    EXPECT_EQ(Control<QSpinBox>(*limited, "SpinPrintLimit")->value(), 1);
    EXPECT_EQ(limited->Parser().TemplateRecord().printLimit, 0);
    // UserCanPrint is still read here, because printing is on; only the copy limit is skipped.
    EXPECT_EQ(limited->Parser().TemplateRecord().printSystems, 1);
    limited->SaveSettings();
    EXPECT_EQ(StoredValue("PrintLimitTo"), "50");
}

TEST_F(SettingsFileTest, MultiLineTextsTakeTheTagInAnyCaseAndWriteItInLowerCase)
{
    // The tags are mixed in case, and the second text is made only of tags, so it holds empty
    // lines.
    auto window = Load({"CustMsg=line one<BR>line two<bR>three", "WPrnCustText=<Br><br>"});
    EXPECT_EQ(Control<QPlainTextEdit>(*window, "MemAccessdenied")->toPlainText(), "line one\nline two\nthree");
    EXPECT_EQ(core::NarrowField(window->Parser().TemplateRecord().unauthorisedMessage),
              "line one\r\nline two\r\nthree");
    // Two tags with nothing between them give two CR LF pairs.
    EXPECT_EQ(core::NarrowField(window->Parser().TemplateRecord().printText), "\r\n\r\n");
    window->SaveSettings();
    EXPECT_EQ(StoredValue("CustMsg"), "line one<br>line two<br>three");
    EXPECT_EQ(StoredValue("WPrnCustText"), "<br><br>");
}

TEST_F(SettingsFileTest, ExpiryChoices)
{
    // Keeps the time of day; it is the base for the case in which a past date is replaced.
    const double now = settings::DayNumber(QDateTime::currentDateTime());
    // Tomorrow, which is the earliest date the picker accepts.
    const QDate earliest = QDate::currentDate().addDays(1);
    struct Case {
        std::vector<std::string> lines;
        const char* choice;
        double expiryDate;  // NAN: about now plus 5 days
        int afterDays;
        QDate shown;
    };
    // Missing, 0 or unreadable means never. -1 means after days, with 30 read from ExpiryAfter or
    // 10 by default. A future date is kept as it is. A past date keeps the set-date choice, but
    // the date becomes now plus 5 days; for example now − 1 is replaced by now + 5, and the picker
    // shows today + 5. Without a set date the picker shows tomorrow + 3.
    const Case cases[] = {
        {{}, "RadioExpNever", 0, 0, earliest.addDays(3)},
        {{"Expiry=0"}, "RadioExpNever", 0, 0, earliest.addDays(3)},
        {{"Expiry=not a date"}, "RadioExpNever", 0, 0, earliest.addDays(3)},
        {{"Expiry=-1", "ExpiryAfter=30"}, "RadioExpAfter", -1, 30, earliest.addDays(3)},
        {{"Expiry=-1"}, "RadioExpAfter", -1, 10, earliest.addDays(3)},
        {{"Expiry=" + DayText(Today() + 40.25)}, "RadioExpAt", Today() + 40.25, 0, QDate::currentDate().addDays(40)},
        // A decimal comma ends the number: only the whole days come back.
        {{"Expiry=" + DayText(Today() + 40) + ",75"}, "RadioExpAt", Today() + 40, 0, QDate::currentDate().addDays(40)},
        {{"Expiry=" + DayText(now - 1)}, "RadioExpAt", NAN, 0, QDate::currentDate().addDays(5)},
    };
    for (const Case& c : cases) {
        const std::string what = c.lines.empty() ? "no key" : c.lines.front();
        auto window = Load(c.lines);
        EXPECT_TRUE(Control<QRadioButton>(*window, c.choice)->isChecked()) << what;
        const core::DocumentSettings& t = window->Parser().TemplateRecord();
        // A replaced date follows the clock, so it is compared within 0.01 day, about 14 minutes.
        if (std::isnan(c.expiryDate)) {
            EXPECT_NEAR(t.expiryDate, now + 5, 0.01) << what;
        } else {
            EXPECT_EQ(t.expiryDate, c.expiryDate) << what;
        }
        EXPECT_EQ(t.expireAfterDays, c.afterDays) << what;
        auto* picker = Control<QDateTimeEdit>(*window, "DateExpAt");
        EXPECT_EQ(picker->date(), c.shown) << what;
        EXPECT_EQ(picker->minimumDate(), earliest) << what;
        // The picker is enabled only for the set-date choice, and the day count only for the
        // after-days choice.
        EXPECT_EQ(picker->isEnabled(), std::string(c.choice) == "RadioExpAt") << what;
        EXPECT_EQ(Control<QSpinBox>(*window, "SpinExpDays")->isEnabled(), std::string(c.choice) == "RadioExpAfter")
            << what;
    }
}

TEST_F(SettingsFileTest, ValidityChoices)
{
    struct Case {
        std::vector<std::string> lines;
        const char* choice;
        int days;
        int spin;
    };
    // The spin box takes the stored value and keeps to its minimum of 1, so 0 and -1 both show 1.
    // Only when the key is absent does it keep its default of 10. It is enabled only for a
    // positive day count.
    const Case cases[] = {
        {{}, "RadioCheckNever", 0, 10},
        {{"Validity=0"}, "RadioCheckNever", 0, 1},
        {{"Validity=-1"}, "RadioCheckEachTime", -1, 1},
        {{"Validity=12"}, "RadioCheckEvery", 12, 12},
    };
    for (const Case& c : cases) {
        auto window = Load(c.lines);
        EXPECT_TRUE(Control<QRadioButton>(*window, c.choice)->isChecked()) << c.choice;
        EXPECT_EQ(window->Parser().TemplateRecord().validityDays, c.days);
        auto* spin = Control<QSpinBox>(*window, "SpinCheckValidity");
        EXPECT_EQ(spin->value(), c.spin);
        EXPECT_EQ(spin->isEnabled(), c.days > 0);
    }
}

TEST_F(SettingsFileTest, BackgroundColoursFontsAndViewerLink)
{
    auto window = Load({"WBkColor=-1", "WTFontColor=$FF8040", "WTFontSize=20", "WTFontHeight=-12",
                        "WTFontStyle=6", "WTPrnFontStyle=0", "EditViewerLogo=a.jpg"});
    const core::DocumentSettings& t = window->Parser().TemplateRecord();
    // A background of -1 checks the transparent box and leaves the colour box showing white.
    EXPECT_TRUE(Control<QCheckBox>(*window, "CheckWTranspBack")->isChecked());
    EXPECT_EQ(Control<ColorBox>(*window, "ColorBoxWBackColor")->color(), QColor(Qt::white));
    EXPECT_TRUE(t.viewBackTransparent);
    // $FF8040 is read as hexadecimal; its low byte 0x40 is red, which gives QColor(0x40, 0x80,
    // 0xFF).
    EXPECT_EQ(Control<ColorBox>(*window, "ColorBoxWTextColor")->color(), QColor(0x40, 0x80, 0xFF));
    EXPECT_EQ(t.viewTextColour, 0xFF8040u);
    // The record takes the size and then the height, each as the font had it
    // after the step; the font itself ends with the size of its height.
    EXPECT_EQ(t.viewFontSize, 20);
    EXPECT_EQ(t.viewFontHeight, -12);
    EXPECT_EQ(t.viewFontStyle, 6);
    EXPECT_EQ(Control<QLineEdit>(*window, "EditViewerLogo")->text(), "a.jpg");
    // "a.jpg" is exactly five characters long, so the edit keeps the text but the record gets an
    // empty link.
    EXPECT_EQ(core::NarrowField(t.viewerLogoLink), "");
    window->SaveSettings();
    EXPECT_EQ(StoredValue("WBkColor"), "-1");
    // The save writes size 9, not 20, because the font ended with the size that matches height
    // -12, the same pairing as the defaults of 9 and -12.
    EXPECT_EQ(StoredValue("WTFontSize"), "9");
    EXPECT_EQ(StoredValue("WTFontHeight"), "-12");
    // A stored style replaces the font's own (bold at first), also style 0.
    EXPECT_EQ(StoredValue("WTFontStyle"), "6");
    EXPECT_EQ(StoredValue("WTPrnFontStyle"), "0");

    // Longer than five characters once trimmed: the text as it is.
    auto longer = Load({"EditViewerLogo=\" ab.jpg \""});
    // The quotes keep the spaces. " ab.jpg " trims to six characters, more than five, so the
    // record keeps the text with its spaces.
    EXPECT_EQ(core::NarrowField(longer->Parser().TemplateRecord().viewerLogoLink), " ab.jpg ");
}

TEST_F(SettingsFileTest, PathsOfMissingFilesAreDroppedAndPlacementsReadOnlyWhenOn)
{
    const std::string image = Document("view.png", "png");
    // One splash path is missing, the view image exists and the print image path is a folder.
    // WCP=0 means WCPup is not read, while WCPPrn=1 means the print offsets are read: 4294967291
    // gives -5 and junk gives 0.
    auto window = Load({"Splash=" + folder.File("gone.png"), "WImage=" + image, "WPrnImage=" + folder.Path(),
                        "WCP=0", "WCPup=7", "WCPPrn=1", "WCPupPrn=4294967291", "WCPcenterPrn=junk"});
    const core::DocumentSettings& t = window->Parser().TemplateRecord();
    EXPECT_EQ(Control<QLineEdit>(*window, "EditSplash")->text(), "");
    EXPECT_EQ(core::WideField(t.splashImagePath), u"");
    EXPECT_EQ(Control<QLineEdit>(*window, "EditWImage")->text(), QString::fromStdString(image));
    EXPECT_EQ(Control<QLineEdit>(*window, "EditWPrnImage")->text(), "") << "a folder is no image";
    EXPECT_FALSE(t.viewCustomPlacementOn);
    EXPECT_EQ(t.viewCustomPlacement[0], 0);
    EXPECT_EQ(t.printCustomPlacement[0], -5);
    EXPECT_EQ(t.printCustomPlacement[1], 0);
}

TEST_F(SettingsFileTest, ValueForms)
{
    // ToStoredLines turns each CR LF into <br>. FromStoredLines turns <br> in any case back into
    // CR LF, but leaves an unclosed "<br" as it is.
    EXPECT_EQ(settings::ToStoredLines("a\r\nb\r\n"), "a<br>b<br>");
    EXPECT_EQ(settings::FromStoredLines("a<BR>b<bR>c<br"), "a\r\nb\r\nc<br");

    // Colour codes put red in the low byte, green in the middle and blue in the high byte: pure
    // red is 255 and white is 16777215 (0xFFFFFF).
    EXPECT_EQ(settings::ColourCode(QColor(255, 0, 0)), 255);
    EXPECT_EQ(settings::ColourCode(QColor(255, 255, 255)), 16777215);
    EXPECT_EQ(settings::ColourCode(QColor(0x40, 0x80, 0xFF)), 0xFF8040);
    EXPECT_EQ(settings::ColourOfCode(0xFF8040), QColor(0x40, 0x80, 0xFF));
    // As 32 bits, -16777201 is 0xFF00000F. The top byte is dropped, and the low byte 0x0F is red.
    EXPECT_EQ(settings::ColourOfCode(-16777201), QColor(0x0F, 0x00, 0x00)) << "only the RGB bytes count";

    const QDateTime noon(QDate(2024, 1, 1), QTime(12, 0));
    // Day numbers count days from 30 December 1899, with the time of day as the fraction: noon on
    // 1 January 2024 is 45292 days on, plus 0.5.
    EXPECT_EQ(settings::DayNumber(QDateTime(QDate(1899, 12, 30), QTime(0, 0))), 0);
    EXPECT_EQ(settings::DayNumber(noon), 45292.5);
    EXPECT_EQ(settings::DateTimeOfDayNumber(45292.5), noon);
    EXPECT_EQ(settings::DateTimeOfDayNumber(1e300).date(), QDate(9999, 12, 31)) << "kept within the calendar";
    EXPECT_EQ(settings::DayNumberText(45292.5), "45292.5");
    // Up to 15 significant digits are written, and a whole number is written without a decimal
    // point.
    EXPECT_EQ(settings::DayNumberText(1.0 / 3), "0.333333333333333");
    EXPECT_EQ(settings::DayNumberText(45292), "45292");

    struct Parse {
        const char* text;
        double value;
    };
    // Parsing stops at the first character that cannot be part of the number. "45292,75" therefore
    // gives 45292, " 12.5x" gives 12.5 after the leading space, and text with no number gives 0.
    const Parse parses[] = {{"45292.75", 45292.75}, {"45292,75", 45292}, {" 12.5x", 12.5}, {"-1", -1},
                            {"abc", 0},           {"", 0},             {"0", 0}};
    for (const Parse& p : parses)
        EXPECT_EQ(settings::ParseDayNumber(p.text), p.value) << p.text;

    // Negative offsets are written as unsigned 32-bit values: -5 becomes 2^32 − 5 = 4294967291.
    EXPECT_EQ(settings::OffsetText(-5), "4294967291");
    EXPECT_EQ(settings::OffsetText(12), "12");
    struct Offset {
        const char* text;
        int value;
    };
    // Both forms are accepted, with spaces and a plus sign. Larger values wrap modulo 2^32:
    // 99999999999 − 23 × 4294967296 = 1215752191. Unlike day numbers, trailing junk such as "12x"
    // gives 0.
    const Offset offsets[] = {{"4294967291", -5}, {"-5", -5},   {"12", 12}, {" +7 ", 7},
                              {"99999999999", 1215752191},     {"abc", 0}, {"", 0},    {"12x", 0}};
    for (const Offset& o : offsets)
        EXPECT_EQ(settings::ParseOffset(o.text), o.value) << o.text;
}

TEST_F(SettingsFileTest, PageWalkerStoresTheValueControlsOfThePageItselfUnderTheirNames)
{
    QWidget page;
    // Each control is parented directly to the page and named, because the walker uses object
    // names as keys.
    auto make = [&page](QWidget* control, const char* name) {
        control->setParent(&page);
        control->setObjectName(name);
        return control;
    };
    auto* check = static_cast<QCheckBox*>(make(new QCheckBox, "Check"));
    make(new QLabel("label"), "Label");
    make(new QPushButton("button"), "Button");
    auto* group = static_cast<QGroupBox*>(make(new QGroupBox, "Group"));
    (new QCheckBox(group))->setObjectName("Inside");
    auto* combo = static_cast<QComboBox*>(make(new QComboBox, "Combo"));
    combo->addItems({"a", "b", "c"});
    auto* spin = static_cast<QSpinBox*>(make(new QSpinBox, "Spin"));
    spin->setRange(10, 250);
    spin->setValue(100);
    make(new QRadioButton("radio"), "Radio");
    auto* edit = static_cast<QLineEdit*>(make(new QLineEdit("text"), "Edit"));

    platform::IniFile file(folder.File("walker.ini"));
    check->setChecked(true);
    combo->setCurrentIndex(2);
    // Only the check box, combo, spin box and line edit directly on the page are stored, in the
    // order they were created. The label, the button, the group box, the nested box and the radio
    // button are skipped.
    MainWindow::SaveSheetControls(&page, file, "Page");
    EXPECT_EQ(file.KeyNames("Page"), std::vector<std::string>({"Check", "Combo", "Spin", "Edit"}));
    EXPECT_EQ(file.ReadString("Page", "Check", ""), "1");
    EXPECT_EQ(file.ReadString("Page", "Combo", ""), "2");
    EXPECT_EQ(file.ReadString("Page", "Spin", ""), "100");
    EXPECT_EQ(file.ReadString("Page", "Edit", ""), "text");

    file.WriteString("Page", "Check", "0");
    file.WriteString("Page", "Combo", "3");
    // The combo has indices 0 to 2, so 3 is outside the list; 251 is above the spin box's maximum
    // of 250.
    file.WriteString("Page", "Spin", "251");
    file.WriteString("Page", "Edit", "new text");
    MainWindow::LoadSheetControls(&page, file, "Page");
    EXPECT_FALSE(check->isChecked());
    EXPECT_EQ(combo->currentIndex(), 2) << "beyond the last item: unchanged";
    EXPECT_EQ(spin->value(), 10) << "out of range: the minimum";
    EXPECT_EQ(edit->text(), "new text");

    file.DeleteKey("Page", "Edit");
    file.WriteString("Page", "Spin", "junk");
    file.WriteString("Page", "Combo", "1");
    // A key that is absent leaves its control alone, while a valid index, here 1, is applied.
    MainWindow::LoadSheetControls(&page, file, "Page");
    EXPECT_EQ(edit->text(), "new text") << "a missing key keeps the current value";
    EXPECT_EQ(spin->value(), 10);
    EXPECT_EQ(combo->currentIndex(), 1);
}

}  // namespace

namespace {

// A settings file that cannot be read (here: it holds bytes no text file
// has, which root cannot read around either) is not replaced by a save: the
// save fails, says so, and the file keeps every byte.
TEST_F(SettingsFileTest, ASaveNeverReplacesASettingsFileThatCannotBeRead)
{
    auto window = StartWithDocuments({Document("film")});
    // The two NUL bytes inside the value make the file unreadable as text. The string is built
    // with an explicit length because the embedded NULs would otherwise cut it short; sizeof − 1
    // drops only the final terminator.
    const char contentBytes[] = "[Connection]\nProxServ=proxy.example\nProxPass=\0\0damaged";
    const std::string content(contentBytes, sizeof contentBytes - 1);
    testsupport::WriteFile(SettingsFile(), content);
    // Earlier messages are cleared, so the count below covers only what the save showed.
    boxes.Clear();
    window->SaveSettings();
    // The save must show exactly one message, naming the file and saying that nothing was written.
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_NE(boxes.LastText().find("cannot be read"), std::string::npos) << boxes.LastText();
    EXPECT_NE(boxes.LastText().find(SettingsFile()), std::string::npos) << boxes.LastText();
    EXPECT_NE(boxes.LastText().find("Nothing was written"), std::string::npos) << boxes.LastText();
    // The file must still hold every byte it had before the save.
    EXPECT_EQ(testsupport::ReadFile(SettingsFile()), content);
}

}  // namespace

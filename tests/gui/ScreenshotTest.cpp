// Renders the windows to PNG files in <build>/screenshots/, so that their look
// can be reviewed, and checks that each renders at the size it is meant to
// have.

#include "GuiTestSupport.h"

#include "publish/FormProtectionStatus.h"
#include "publish/FrmProcessing.h"
#include "publish/FrmRenameFile.h"
#include "publish/FrmWorking.h"

#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

namespace {

using guitest::Control;

class ScreenshotTest : public guitest::GuiTest {
protected:
    // Saves what the window shows and gives the picture's size.
    static QSize Save(QWidget& window, const QString& name)
    {
        window.show();
        guitest::ProcessEvents();
        const QImage picture = window.grab().toImage();
        QDir().mkpath(JXD_SCREENSHOT_DIR);
        EXPECT_TRUE(picture.save(QString(JXD_SCREENSHOT_DIR) + "/" + name + ".png")) << name.toStdString();
        return picture.size();
    }
};

TEST_F(ScreenshotTest, MainWindowEveryVisiblePageAtDefaultAndLargerSize)
{
    const std::string splash = Document("splash.png", "picture");
    auto window = StartWithDocuments({Document("Annual report 2024"), Document("brochure")});
    auto* pages = Control<QTabWidget>(*window, "PageControl1");
    Control<QLineEdit>(*window, "EditSplash")->setText(QString::fromStdString(splash));
    for (int i = 0; i < pages->count(); ++i) {
        if (!pages->isTabVisible(i))
            continue;
        pages->setCurrentIndex(i);
        const QString name = pages->widget(i)->objectName().mid(3).toLower();
        const QSize size = Save(*window, "main-" + name);
        EXPECT_GE(size.width(), 500);
        window->resize(900, 640);
        EXPECT_EQ(Save(*window, "main-" + name + "-large"), QSize(900, 640));
        window->resize(680, 480);
    }
}

TEST_F(ScreenshotTest, SmallWindowsAtTheirFixedSizes)
{
    auto* processing = new TFrmProcessing("Applying document rights on Annual report 2024.swf");
    processing->ProgressBar1()->setValue(40);
    processing->ProgressBar2()->setValue(60);
    EXPECT_EQ(Save(*processing, "processing"), QSize(408, 78));
    processing->close();

    auto* working = new TFormWorking("Changing your password, please wait...");
    EXPECT_EQ(Save(*working, "working"), QSize(408, 49));
    working->close();

    TFrmRename rename;
    rename.EditExisting()->setText("/home/publisher/documents/Annual report 2024.jxd");
    rename.EditNew()->setText("/home/publisher/documents/Annual report 2024.jxd");
    rename.ButtOverwriteAll()->show();
    EXPECT_EQ(Save(rename, "rename"), QSize(438, 192));

    TFrmProtStat status;
    status.AddRow("/home/publisher/documents/Annual report 2024.swf",
                  "/home/publisher/documents/Annual report 2024.jxd", "succeeded");
    status.AddRow("/home/publisher/documents/brochure.swf", "", "failed - Skipped");
    EXPECT_EQ(Save(status, "status"), QSize(628, 263));
}

}  // namespace

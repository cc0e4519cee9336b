// The main window's own controls: the memo that fits its record field, the
// label that cuts long paths, the watermark font and the colour box.

#include "GuiTestSupport.h"

#include "gui/widgets/ColorBox.h"
#include "gui/widgets/ElidedLabel.h"
#include "gui/widgets/MemoEdit.h"
#include "gui/widgets/WatermarkFont.h"

#include <QSignalSpy>
#include <QTextCursor>

namespace {

class WidgetsTest : public guitest::GuiTest {};

TEST_F(WidgetsTest, MemoKeepsItsTextWithinTheStoredLength)
{
    MemoEdit memo;
    // The limit counts stored units as MemoEdit::StoredLength reckons them, not QChars. Six 'ä' at
    // two units each would need 12, so only five (10 units) are kept.
    memo.setMaxLength(10);
    struct Case {
        QString text;
        QString kept;
    };
    const Case cases[] = {
        {"0123456789", "0123456789"},
        {"0123456789ABC", "0123456789"},
        {"line\nline2", "line\nline"},    // a line break is stored as two characters
        {QString::fromUtf8("ääääää"), QString::fromUtf8("äääää")},  // two bytes each
        {QString::fromUtf8("123456789😀"), "123456789"},            // no half of a pair
    };
    for (const Case& c : cases) {
        memo.setPlainText(c.text);
        EXPECT_EQ(memo.toPlainText(), c.kept) << c.text.toStdString();
        // Checks the limit itself as well, so a case whose expected text were wrong could not hide
        // text stored past 10 units.
        EXPECT_LE(MemoEdit::StoredLength(memo.toPlainText()), 10);
    }

    // Typed or pasted text beyond the limit is dropped where it was inserted.
    memo.setPlainText("abcdefgh");
    // Edits through a cursor on the document instead of setPlainText, which is the path typing and
    // pasting take.
    QTextCursor cursor(memo.document());
    cursor.setPosition(4);
    cursor.insertText("XYZ");
    // 8 characters plus 3 inserted would be 11, and only 2 units are spare. So 'XY' goes in, 'Z'
    // is dropped at the insertion point, and the end 'efgh' stays whole.
    EXPECT_EQ(memo.toPlainText(), "abcdXYefgh");
}

TEST_F(WidgetsTest, PathLabelKeepsTheFileNameWhenCut)
{
    ElidedLabel label;
    label.setElideMode(Qt::ElideMiddle);
    // 200 pixels is far too narrow for the 81-character path, so it must be cut. The 2000 pixels
    // used further down is wide enough to show it whole.
    label.resize(200, 20);
    const QString path = "/home/publisher/" + QString(40, 'd') + "/folder/Annual report.swf";
    label.setText(path);
    const QString shown = label.displayedText();
    // U+2026 is the ellipsis. With ElideMiddle it must sit between the kept start of the path and
    // the kept file name.
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_TRUE(shown.startsWith("/home/"));
    EXPECT_TRUE(shown.endsWith("report.swf")) << shown.toStdString();
    EXPECT_EQ(label.text(), path) << "the label keeps the whole path";
    label.resize(2000, 20);
    EXPECT_EQ(label.displayedText(), path);
}

TEST_F(WidgetsTest, WatermarkFontSizeAndHeightFollowEachOther)
{
    WatermarkFont font;
    EXPECT_EQ(font.Name(), "Tahoma");
    EXPECT_EQ(font.Charset(), 1);
    EXPECT_EQ(font.Height(), -12);
    EXPECT_EQ(font.Size(), 9);
    EXPECT_EQ(font.StyleCode(), 8) << "bold at first";

    struct Case {
        int size;
        int height;
    };
    // The pairs fit height = -round(size * 4 / 3). 9 gives -12, 12 gives -16, 10 gives -13.33
    // rounded to -13, and 72 gives -96.
    const Case bySize[] = {{9, -12}, {12, -16}, {10, -13}, {72, -96}};
    for (const Case& c : bySize) {
        font.SetSize(c.size);
        EXPECT_EQ(font.Height(), c.height) << c.size;
    }
    // The way back rounds too: -13 gives 9.75, kept as 10. A positive height of 12 gives a size of
    // -9, so the sign crosses over in both directions.
    const Case byHeight[] = {{9, -12}, {10, -13}, {12, -16}, {-9, 12}};
    for (const Case& c : byHeight) {
        font.SetHeight(c.height);
        EXPECT_EQ(font.Size(), c.size) << c.height;
    }

    // All 16 codes of four style bits must come back unchanged, and code 8 was already shown to be
    // bold.
    for (int code = 0; code < 16; ++code) {
        font.SetStyleCode(code);
        EXPECT_EQ(font.StyleCode(), code);
    }
    // Code 5 must show as italic and struck out, with neither bold nor underline, so each bit
    // drives only its own style in the QFont.
    font.SetStyleCode(4 + 1);
    const QFont shown = font.ToQFont();
    EXPECT_TRUE(shown.italic() && shown.strikeOut());
    EXPECT_FALSE(shown.bold() || shown.underline());

    font.SetName("");
    EXPECT_EQ(font.Name(), "Tahoma") << "an empty name keeps the face";
    // Only the low byte of the charset is kept: 0x1EE becomes 0xEE.
    font.SetCharset(0x1EE);
    EXPECT_EQ(font.Charset(), 0xEE);
}

TEST_F(WidgetsTest, ColorBoxReportsRealChangesOnly)
{
    ColorBox box;
    QSignalSpy changed(&box, &ColorBox::colorChanged);
    // Qt::red and QColor(255, 0, 0) compare equal, so the second call is no change and must not
    // emit colorChanged again.
    box.setColor(Qt::red);
    box.setColor(QColor(255, 0, 0));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(box.color(), QColor(Qt::red));
    // The box shows its colour as upper-case #RRGGBB text.
    EXPECT_EQ(box.text(), "#FF0000");
}

}  // namespace

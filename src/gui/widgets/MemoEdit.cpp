/*
 * A plain-text editor that checks each insertion against a limit counted in stored bytes, and cuts
 * the part that does not fit.
 */
#include "gui/widgets/MemoEdit.h"

#include <QTextCursor>

MemoEdit::MemoEdit(QWidget* parent) : QPlainTextEdit(parent)
{
    connect(document(), &QTextDocument::contentsChange, this, &MemoEdit::OnContentsChange);
}

void MemoEdit::setMaxLength(int length)
{
    m_maxLength = length;
    // Treats the whole text as just inserted at 0, so a text already over a new limit is cut from
    // its end.
    OnContentsChange(0, 0, document()->characterCount());
}

int MemoEdit::StoredLength(const QString& text)
{
    // Example: "é\n" is 3 UTF-8 bytes plus 1 for the line break becoming CR LF, so 4.
    return static_cast<int>(text.toUtf8().size() + text.count(QLatin1Char('\n')));
}

void MemoEdit::OnContentsChange(int position, int, int charsAdded)
{
    // Removals, and any change with no limit set, never need trimming.
    if (m_maxLength <= 0 || charsAdded <= 0)
        return;
    const QString text = toPlainText();
    if (StoredLength(text) <= m_maxLength)
        return;
    // Keep the longest start of the inserted part that fits, never splitting
    // a surrogate pair.
    const int end = qMin(position + charsAdded, static_cast<int>(text.size()));
    const QString before = text.left(position);
    const QString after = text.mid(end);
    const int room = m_maxLength - StoredLength(before) - StoredLength(after);
    int keep = 0;
    int used = 0;
    while (position + keep < end) {
        // A surrogate pair is weighed and kept as one unit of 4 UTF-8 bytes.
        const int width = text.at(position + keep).isHighSurrogate() && position + keep + 1 < end ? 2 : 1;
        const int size = StoredLength(text.mid(position + keep, width));
        if (used + size > room)
            break;
        used += size;
        keep += width;
    }
    QTextCursor cursor(document());
    cursor.setPosition(position + keep);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    // The removal fires contentsChange again with nothing added, which returns at once.
    cursor.removeSelectedText();
}

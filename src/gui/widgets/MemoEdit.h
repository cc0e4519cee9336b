#pragma once
// A multi-line text field whose text always fits the record field it is
// copied into: its length is counted in bytes of the stored form (UTF-8, every
// line break as CR LF), and input beyond the limit is dropped where it was
// inserted, as a one-line edit does.

#include <QPlainTextEdit>

class MemoEdit : public QPlainTextEdit {
    Q_OBJECT
    Q_PROPERTY(int maxLength READ maxLength WRITE setMaxLength)
public:
    explicit MemoEdit(QWidget* parent = nullptr);

    int maxLength() const { return m_maxLength; }
    void setMaxLength(int length);

    // Length of a text in its stored form.
    static int StoredLength(const QString& text);

private:
    void OnContentsChange(int position, int charsRemoved, int charsAdded);

    int m_maxLength = 0;  // 0: no limit
};

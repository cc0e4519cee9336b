#pragma once
// Texts between the window's controls and the record's fixed text fields.
// Wide fields hold UTF-16, narrow fields UTF-8; a text that does not fit is
// cut at a character boundary, never overrunning the field. Multi-line texts
// separate their lines with CR LF in the record and with LF in the controls.

#include "common/Text.h"
#include "core/publish/DocumentSettings.h"

#include <QPlainTextEdit>
#include <QString>

#include <string>

namespace settings {

template <std::size_t N>
QString FieldText(const char16_t (&field)[N])
{
    return QString::fromStdU16String(core::WideField(field));
}

template <std::size_t N>
QString FieldText(const char (&field)[N])
{
    return QString::fromStdString(core::NarrowField(field));
}

template <std::size_t N>
void SetFieldText(char16_t (&field)[N], const QString& text)
{
    std::u16string wide = text.toStdU16String();
    if (wide.size() > N - 1) {
        std::size_t n = N - 1;
        if (QChar::isLowSurrogate(wide[n]))  // do not keep half of a pair
            --n;
        wide.resize(n);
    }
    core::SetWideField(field, wide);
}

template <std::size_t N>
void SetFieldText(char (&field)[N], const std::string& text)
{
    common::CopyToArray(field, N, text);
}

template <std::size_t N>
void SetFieldText(char (&field)[N], const QString& text)
{
    SetFieldText(field, text.toStdString());
}

// The text of a multi-line control in the record's form, and back; a record
// field into a multi-line control, and back.
inline std::string ToCrLf(const QString& text)
{
    return QString(text).replace(QLatin1Char('\n'), QLatin1String("\r\n")).toStdString();
}

inline QString FromCrLf(const std::string& text)
{
    return QString::fromStdString(text).replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

template <std::size_t N>
void SetMemoText(QPlainTextEdit* memo, const char (&field)[N])
{
    memo->setPlainText(FromCrLf(core::NarrowField(field)));
}

template <std::size_t N>
void SetMemoField(char (&field)[N], const QPlainTextEdit* memo)
{
    SetFieldText(field, ToCrLf(memo->toPlainText()));
}

// A text trimmed of blanks and control characters at both ends.
inline QString Trimmed(const QString& text)
{
    return QString::fromStdString(common::Trim(text.toStdString()));
}

}  // namespace settings

#pragma once
// The font of a watermark text as the documents carry it: face name,
// character set, size in points, height in pixels (negative: the character
// height) and style. Size and height describe the same thing at the 96 pixels
// per inch the viewer draws with: setting one sets the other.

#include <QFont>
#include <QString>

#include <cstdint>

class WatermarkFont {
public:
    // Tahoma, character set 1, height -12 (9 points), bold.
    WatermarkFont();

    const QString& Name() const { return m_name; }
    void SetName(const QString& name);  // an empty name keeps the present one

    int Charset() const { return m_charset; }
    void SetCharset(int charset) { m_charset = charset & 0xFF; }

    int Size() const;
    void SetSize(int points);
    int Height() const { return m_height; }
    void SetHeight(int height) { m_height = height; }

    // Font style code: bold 8, italic 4, underline 2, strike-out 1.
    std::int32_t StyleCode() const;
    void SetStyleCode(std::int32_t code);

    // For the font dialog.
    QFont ToQFont() const;
    void SetFromQFont(const QFont& font);

private:
    QString m_name;
    int m_charset;
    int m_height;
    bool m_bold;
    bool m_italic;
    bool m_underline;
    bool m_strikeOut;
};

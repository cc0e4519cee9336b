/*
 * Keeps a watermark font as plain fields. It converts the pixel height the documents store to
 * points and back at 96 pixels per inch, the style flags to the core style code and back, and the
 * whole font to a QFont and back for the font dialog.
 */
#include "gui/widgets/WatermarkFont.h"

#include "core/publish/DocumentSettings.h"

#include <cmath>

namespace {

constexpr int kPixelsPerInch = 96;
constexpr int kPointsPerInch = 72;

// a * b / c rounded to the nearest whole number, halves away from zero.
int MulDiv(int a, int b, int c)
{
    return static_cast<int>(std::lround(static_cast<double>(a) * b / c));
}

}  // namespace

WatermarkFont::WatermarkFont()
    : m_name("Tahoma"), m_charset(1), m_height(-12), m_bold(true), m_italic(false), m_underline(false),
      m_strikeOut(false)
{
}

void WatermarkFont::SetName(const QString& name)
{
    if (!name.isEmpty())
        m_name = name;
}

int WatermarkFont::Size() const
{
    // Rounding makes the conversion lossy: height -12 gives 9 points, and SetSize(9) gives back
    // -12. SetSize(10), however, gives -13 (from 13.33), which reads back as 10 (from 9.75).
    return -MulDiv(m_height, kPointsPerInch, kPixelsPerInch);
}

void WatermarkFont::SetSize(int points)
{
    m_height = -MulDiv(points, kPixelsPerInch, kPointsPerInch);
}

std::int32_t WatermarkFont::StyleCode() const
{
    return core::FontStyleCode(m_bold, m_italic, m_underline, m_strikeOut);
}

void WatermarkFont::SetStyleCode(std::int32_t code)
{
    m_bold = (code & core::kFontBold) != 0;
    m_italic = (code & core::kFontItalic) != 0;
    m_underline = (code & core::kFontUnderline) != 0;
    m_strikeOut = (code & core::kFontStrikeOut) != 0;
}

QFont WatermarkFont::ToQFont() const
{
    QFont font(m_name);
    // A zero or positive height gives a size of zero or less, which QFont cannot take, so at least
    // one point is used.
    font.setPointSize(qMax(1, Size()));
    font.setBold(m_bold);
    font.setItalic(m_italic);
    font.setUnderline(m_underline);
    font.setStrikeOut(m_strikeOut);
    return font;
}

void WatermarkFont::SetFromQFont(const QFont& font)
{
    SetName(font.family());
    // A font sized in pixels reports a point size of -1 and keeps the present height.
    if (font.pointSize() > 0)
        SetSize(font.pointSize());
    m_bold = font.bold();
    m_italic = font.italic();
    m_underline = font.underline();
    m_strikeOut = font.strikeOut();
}

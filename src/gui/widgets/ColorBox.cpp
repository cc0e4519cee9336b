/*
 * A push button that shows its colour as a swatch icon and an upper-case hex name, and sets a new
 * colour from the colour dialog when clicked.
 */
#include "gui/widgets/ColorBox.h"

#include <QColorDialog>
#include <QPixmap>

ColorBox::ColorBox(QWidget* parent) : QPushButton(parent)
{
    connect(this, &QPushButton::clicked, this, &ColorBox::ChooseColor);
    ShowColor();
}

void ColorBox::setColor(const QColor& color)
{
    const QColor opaque = color.toRgb();
    // Compared after toRgb, so the same colour in another colour spec counts as unchanged, and no
    // signal is sent.
    if (opaque == m_color)
        return;
    m_color = opaque;
    ShowColor();
    emit colorChanged(m_color);
}

void ColorBox::ChooseColor()
{
    const QColor chosen = QColorDialog::getColor(m_color, this);
    // A cancelled dialog returns an invalid colour, which leaves the colour as it was.
    if (chosen.isValid())
        setColor(chosen);
}

void ColorBox::ShowColor()
{
    QPixmap swatch(iconSize());
    swatch.fill(m_color);
    setIcon(QIcon(swatch));
    setText(m_color.name().toUpper());
}

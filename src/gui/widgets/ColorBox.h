#pragma once
// A colour chooser: a button that shows its colour and opens the colour
// dialog when pressed.

#include <QColor>
#include <QPushButton>

class ColorBox : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
public:
    explicit ColorBox(QWidget* parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor& color);

signals:
    void colorChanged(const QColor& color);

private:
    void ChooseColor();
    void ShowColor();

    QColor m_color = Qt::black;
};

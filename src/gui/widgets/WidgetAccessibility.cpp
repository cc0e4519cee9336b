/*
 * Tells screen readers more about two of the program's own widgets. A factory registered with Qt
 * hands out an accessible interface for ColorBox and BusyIndicator objects. The colour box speaks
 * its colour through SpokenColour, beside its label, and offers a press action. The busy indicator
 * reports its animation as the busy and animated states. SpokenColour finds the nearest entry of a
 * fixed name table by RGB distance.
 */
#include "gui/widgets/WidgetAccessibility.h"

#include "gui/widgets/BusyIndicator.h"
#include "gui/widgets/ColorBox.h"

#include <QAccessibleWidget>

#include <limits>

namespace {

// A push button that opens the colour dialog; its name is what its label
// says, followed by the colour it holds.
class ColorBoxAccessible : public QAccessibleWidget {
public:
    explicit ColorBoxAccessible(ColorBox* box) : QAccessibleWidget(box, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override
    {
        const auto* box = static_cast<const ColorBox*>(widget());
        switch (t) {
        case QAccessible::Name: {
            // The label that names the box (its buddy), or an accessible
            // name set on the box; without either, the colour alone.
            QString label = QAccessibleWidget::text(QAccessible::Name).trimmed();
            // Labels often end in a colon, as in "Colour:"; dropping it before ": " is added
            // avoids "Colour:: red".
            if (label.endsWith(QLatin1Char(':')))
                label.chop(1);
            // A box labelled "Colour:" holding pure red is named "Colour: red (#FF0000)".
            return label.isEmpty() ? SpokenColour(box->color()) : label + QLatin1String(": ") + SpokenColour(box->color());
        }
        case QAccessible::Value:
            return box->color().name().toUpper();
        case QAccessible::Description:
            if (!box->accessibleDescription().isEmpty())
                return box->accessibleDescription();
            return QStringLiteral("Opens the colour chooser");
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QStringList actionNames() const override
    {
        // The press action is listed first, ahead of the actions of the base class.
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override
    {
        if (action == pressAction()) {
            // A disabled box ignores the press, yet the action still counts as handled and is not
            // passed on to the base class.
            if (widget()->isEnabled())
                static_cast<ColorBox*>(widget())->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }
};

// An animation that says it runs through the busy state.
class BusyIndicatorAccessible : public QAccessibleWidget {
public:
    explicit BusyIndicatorAccessible(BusyIndicator* indicator) : QAccessibleWidget(indicator, QAccessible::Animation) {}

    QString text(QAccessible::Text t) const override
    {
        const QString own = QAccessibleWidget::text(t);
        // A name or description set on the indicator wins; these fallbacks apply only when they
        // are empty.
        if (t == QAccessible::Name && own.isEmpty())
            return QStringLiteral("Busy");
        if (t == QAccessible::Description && own.isEmpty())
            return static_cast<const BusyIndicator*>(widget())->isAnimating() ? QStringLiteral("Working, please wait")
                                                                               : QStringLiteral("Idle");
        return own;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // Both flags follow isAnimating, so a stopped indicator reports neither.
        s.busy = static_cast<const BusyIndicator*>(widget())->isAnimating();
        s.animated = s.busy;
        return s;
    }
};

QAccessibleInterface* WidgetFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("ColorBox"))
        if (auto* box = qobject_cast<ColorBox*>(object))
            return new ColorBoxAccessible(box);
    if (className == QLatin1String("BusyIndicator"))
        if (auto* indicator = qobject_cast<BusyIndicator*>(object))
            return new BusyIndicatorAccessible(indicator);
    // Returning null for any other object lets Qt's other factories and built-in interfaces serve
    // it.
    return nullptr;
}

struct NamedColour {
    const char* name;
    QRgb rgb;
};

constexpr NamedColour kColours[] = {
    {"black", 0x000000},  {"white", 0xFFFFFF},  {"grey", 0x808080},   {"silver", 0xC0C0C0},
    {"red", 0xFF0000},    {"maroon", 0x800000}, {"orange", 0xFFA500}, {"yellow", 0xFFFF00},
    {"olive", 0x808000},  {"lime", 0x00FF00},   {"green", 0x008000},  {"cyan", 0x00FFFF},
    {"teal", 0x008080},   {"blue", 0x0000FF},   {"navy", 0x000080},   {"magenta", 0xFF00FF},
    {"purple", 0x800080}, {"pink", 0xFFC0CB},   {"brown", 0xA52A2A},
};

}  // namespace

QString SpokenColour(const QColor& colour)
{
    const QColor rgb = colour.toRgb();
    const NamedColour* nearest = nullptr;
    // Starting at the largest long means the first entry always becomes the nearest, so nearest is
    // set once the loop has run over the non-empty table.
    long best = std::numeric_limits<long>::max();
    for (const NamedColour& named : kColours) {
        const long dr = rgb.red() - qRed(named.rgb);
        const long dg = rgb.green() - qGreen(named.rgb);
        const long db = rgb.blue() - qBlue(named.rgb);
        const long distance = dr * dr + dg * dg + db * db;
        // Strict comparison means the earlier entry in the table wins a tie.
        if (distance < best) {
            best = distance;
            nearest = &named;
        }
    }
    const QString code = rgb.name().toUpper();
    const QString name = QString::fromLatin1(nearest->name);
    // Only an exact match with a table entry has distance 0 and gets the bare name.
    return (best == 0 ? name : QLatin1String("close to ") + name) + QLatin1String(" (") + code + QLatin1Char(')');
}

void InstallWidgetAccessibility()
{
    // A function-local static is initialised once, so later calls skip installFactory.
    static const bool installed = [] {
        QAccessible::installFactory(&WidgetFactory);
        return true;
    }();
    (void)installed;
}

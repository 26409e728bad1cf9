#include "form1layout.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

#include <cmath>

namespace {

// The room a control needs for its caption, frame included.
QSize neededSize(const QWidget &control)
{
    if (const auto *button = qobject_cast<const QPushButton *>(&control)) {
        // Computed from the caption rather than taken from sizeHint(), which some styles widen
        // to a minimum width of their own.
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QStyle *style = button->style();
        const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, &option, button);
        const int frame = 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, button);
        const QFontMetrics metrics = button->fontMetrics();
        return { metrics.horizontalAdvance(button->text()) + margin + frame,
            metrics.height() + margin + frame };
    }
    if (const auto *edit = qobject_cast<const QLineEdit *>(&control)) {
        // A text box has no caption; it needs the height of one line of text.
        return { 0, edit->minimumSizeHint().height() };
    }
    // Labels and check boxes: exactly their caption, with the check box's indicator.
    return control.minimumSizeHint();
}

int scaledEdge(int twips, qreal scale)
{
    return int(std::lround(twips * scale / twipsPerPixel));
}

} // namespace

qreal scaleToFit(const QList<ControlPlacement> &placements)
{
    qreal scale = 1.0;
    for (const ControlPlacement &placement : placements) {
        const QSize needed = neededSize(*placement.control);
        // One pixel more than needed, since rounding the edges can take up to one pixel off
        // a scaled length.
        const qreal designWidth = qreal(placement.twips.width()) / twipsPerPixel;
        const qreal designHeight = qreal(placement.twips.height()) / twipsPerPixel;
        if (needed.width() > 0)
            scale = std::max(scale, (needed.width() + 1) / designWidth);
        if (needed.height() > 0)
            scale = std::max(scale, (needed.height() + 1) / designHeight);
    }
    return scale;
}

QRect scaledRect(const QRect &twips, qreal scale)
{
    const int left = scaledEdge(twips.left(), scale);
    const int top = scaledEdge(twips.top(), scale);
    const int right = scaledEdge(twips.left() + twips.width(), scale);
    const int bottom = scaledEdge(twips.top() + twips.height(), scale);
    return { left, top, right - left, bottom - top };
}

QSize scaledSize(const QSize &twips, qreal scale)
{
    return { scaledEdge(twips.width(), scale), scaledEdge(twips.height(), scale) };
}

void placeControls(const QList<ControlPlacement> &placements, qreal scale)
{
    for (const ControlPlacement &placement : placements)
        placement.control->setGeometry(scaledRect(placement.twips, scale));
}

#pragma once

#include <QList>
#include <QRect>
#include <QSize>

class QWidget;

// Lengths of the window's design are in twips, 1/1440 of an inch. At 96 dots per inch, the
// resolution the design was drawn for, 15 twips make one pixel.
inline constexpr int twipsPerPixel = 15;

// The client area of the window, in twips.
inline constexpr QSize clientAreaTwips(3660, 1275);

struct ControlPlacement
{
    QWidget *control = nullptr;
    QRect twips; // left, top, width and height in twips
};

// The smallest factor, 1 or more, by which the design's pixel sizes must grow so that every
// control's caption fits it in the control's current font and style. Growing everything by one
// factor keeps the controls where they are relative to each other.
qreal scaleToFit(const QList<ControlPlacement> &placements);

// `twips` in pixels at `scale`. The edges are rounded rather than the lengths, so edges that
// line up in the design line up on the screen.
QRect scaledRect(const QRect &twips, qreal scale);
QSize scaledSize(const QSize &twips, qreal scale);

// Places every control at its scaled rectangle.
void placeControls(const QList<ControlPlacement> &placements, qreal scale);

/*
 * Stands in for a layout around one label: size queries go to the label, and a resize gives it the
 * whole box. m_told holds the needs last recorded, on a resize or a layout request. A new request
 * calls updateGeometry() only if they differ.
 */
#include "steadylabelbox.h"

#include <QEvent>
#include <QLabel>

SteadyLabelBox::SteadyLabelBox(QWidget* parent) : QWidget(parent) {}

QLabel* SteadyLabelBox::label() const
{
    return findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
}

QSize SteadyLabelBox::sizeHint() const
{
    const QLabel* held = label();
    return held ? held->sizeHint() : QSize();
}

QSize SteadyLabelBox::minimumSizeHint() const
{
    const QLabel* held = label();
    return held ? held->minimumSizeHint() : QSize();
}

bool SteadyLabelBox::hasHeightForWidth() const
{
    const QLabel* held = label();
    return held && held->hasHeightForWidth();
}

int SteadyLabelBox::heightForWidth(int width) const
{
    const QLabel* held = label();
    return held ? held->heightForWidth(width) : -1;
}

SteadyLabelBox::Needs SteadyLabelBox::needsAt(int width) const
{
    const QLabel* held = label();
    if (!held)
        return Needs();
    const int height = held->hasHeightForWidth() ? held->heightForWidth(width)
                                                 : held->sizeHint().height();
    return Needs{height, held->minimumSizeHint()};
}

bool SteadyLabelBox::event(QEvent* event)
{
    // The label's new text or font: without a layout of its own, the box
    // gets the request the label's parent gets.
    if (event->type() == QEvent::LayoutRequest) {
        const Needs now = needsAt(width());
        // A text going from 16 to 32 pixels high at this width passes; another 16-pixel one with
        // the same minimum size stops here.
        if (!(now == m_told)) {
            m_told = now;
            updateGeometry();
        }
        return true;
    }
    return QWidget::event(event);
}

void SteadyLabelBox::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (QLabel* held = label())
        held->setGeometry(rect());
    // Height can depend on width, so a stale record would make the next request compare needs at
    // two widths.
    m_told = needsAt(width());
}

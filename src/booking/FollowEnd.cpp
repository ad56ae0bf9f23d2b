#include "booking/FollowEnd.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QScrollBar>

FollowEnd::FollowEnd(QAbstractScrollArea* area) : QObject(area), m_bar(area->verticalScrollBar()) {
    // The range changes with the text and with the area's size; the view goes along to the end
    // when it was following.
    connect(m_bar, &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (m_following)
            m_bar->setValue(maximum);
    });
    // Only the user says where the view is to stay: by the scroll bar (its arrows, a click beside
    // the handle, dragging it, the wheel over the area), or by the keys. Moves of the value that
    // the layout makes while it relays the text out say nothing.
    connect(m_bar, &QAbstractSlider::actionTriggered, this,
            [this] { m_following = m_bar->sliderPosition() >= m_bar->maximum(); });
    area->installEventFilter(this);
}

bool FollowEnd::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        // After the area has handled the key.
        QMetaObject::invokeMethod(
            this, [this] { m_following = m_bar->value() >= m_bar->maximum(); }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

#include "app/IconOnceShown.h"

#include <QApplication>
#include <QEvent>
#include <QWindow>

namespace {

// Waits for the first expose of a window of this application, then sets the icon and goes.
class FirstExposeWatch : public QObject {
public:
    explicit FirstExposeWatch(std::function<QIcon()> makeIcon)
        : QObject(QCoreApplication::instance()), m_makeIcon(std::move(makeIcon)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose) {
            auto* window = qobject_cast<QWindow*>(watched);
            if (window && window->isExposed()) {
                // Once: the next exposes, before the queued call runs, pass by.
                QCoreApplication::instance()->removeEventFilter(this);
                // After this event, so that the window's first frame is not held up by the lookup.
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        QGuiApplication::setWindowIcon(m_makeIcon());
                        deleteLater();
                    },
                    Qt::QueuedConnection);
            }
        }
        return false;
    }

private:
    std::function<QIcon()> m_makeIcon;
};

} // namespace

void setWindowIconOnceShown(std::function<QIcon()> makeIcon) {
    QCoreApplication::instance()->installEventFilter(new FirstExposeWatch(std::move(makeIcon)));
}

#include "alerts/Alerts.h"

#include <QStringList>

QStringList AlertRecorder::titles() const {
    QStringList result;
    for (const Alert& a : m_alerts)
        result.append(a.title);
    return result;
}

QList<AlertKind> AlertRecorder::kinds() const {
    QList<AlertKind> result;
    for (const Alert& a : m_alerts)
        result.append(a.kind);
    return result;
}

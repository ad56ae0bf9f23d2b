#pragma once

#include "alerts/Alerts.h"

#include <QList>

// Hands each alert to several sinks in turn (the desktop and the pushes), so that whatever
// raises an alert reaches all of them. The sinks are not owned.
class AlertFanOut : public AlertSink {
public:
    void add(AlertSink* sink) {
        if (sink)
            m_sinks.append(sink);
    }
    void alert(const Alert& alert) override {
        for (AlertSink* sink : m_sinks)
            sink->alert(alert);
    }

private:
    QList<AlertSink*> m_sinks;
};

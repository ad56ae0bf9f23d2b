#pragma once

#include "alerts/ChimePlayer.h"

// The chime plugin's entry: a ChimePlayer on Qt Multimedia's QSoundEffect. Built as the module
// libticket_chime.so.
class ChimePlugin : public QObject, public ChimePlayerFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ChimePlayerFactory_iid)
    Q_INTERFACES(ChimePlayerFactory)
public:
    ChimePlayer* create(const QUrl& sound, QObject* parent) override;
};

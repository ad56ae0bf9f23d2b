#pragma once

#include <QObject>
#include <QUrl>

// The alert's sound, played by the chime plugin (libticket_chime.so), which alone links Qt
// Multimedia and the sound server's client; DesktopAlerts opens it when it is made, so that the
// start and the first windows load none of that.
// A QObject for its owner's lifetime only: no signals, so no meta-object of its own, which would
// be compiled into the program and the plugin both.
class ChimePlayer : public QObject {
public:
    using QObject::QObject;

    // Starts the sound and returns at once; without a sound device it stays silent.
    virtual void play() = 0;
    // Whether the sound is loaded and can be played (a sound device is another matter).
    virtual bool ready() const = 0;
};

// The plugin's entry.
class ChimePlayerFactory {
public:
    virtual ~ChimePlayerFactory() = default;
    virtual ChimePlayer* create(const QUrl& sound, QObject* parent) = 0;
};

#define ChimePlayerFactory_iid "ticket-client.ChimePlayerFactory/1"
Q_DECLARE_INTERFACE(ChimePlayerFactory, ChimePlayerFactory_iid)

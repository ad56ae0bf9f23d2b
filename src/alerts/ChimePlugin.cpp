/*
 * Implements the chime plugin's factory: each player it makes wraps a QSoundEffect, parented to
 * that player, whose source is set to the given sound at construction.
 */
#include "alerts/ChimePlugin.h"

#include <QSoundEffect>

namespace {

class SoundEffectChime : public ChimePlayer {
public:
    SoundEffectChime(const QUrl& sound, QObject* parent) : ChimePlayer(parent), m_effect(new QSoundEffect(this)) {
        m_effect->setSource(sound);
    }

    void play() override { m_effect->play(); }
    // Only a fully loaded source counts; while the effect is still loading or has failed, this
    // returns false.
    bool ready() const override { return m_effect->status() == QSoundEffect::Ready; }

private:
    QSoundEffect* m_effect;
};

} // namespace

ChimePlayer* ChimePlugin::create(const QUrl& sound, QObject* parent) {
    return new SoundEffectChime(sound, parent);
}

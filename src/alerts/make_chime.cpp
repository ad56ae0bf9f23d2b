// Writes the alert sound: a short two-note chime (E6 then C6, each fading out), 16-bit mono PCM
// at 44.1 kHz in a WAV file. Run by the build; the program carries the file as a resource.
//   make_chime <output.wav>

#include <QByteArray>
#include <QFile>

#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

void putU32(QByteArray& out, quint32 v) {
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}

void putU16(QByteArray& out, quint16 v) {
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

// One struck note: the tone and its octave, a 5 ms attack against clicks, then an exponential fade.
void addNote(QByteArray& pcm, int rate, double frequency, double seconds, double level) {
    const int samples = int(rate * seconds);
    const int attack = rate / 200;
    for (int i = 0; i < samples; ++i) {
        const double t = double(i) / rate;
        const double envelope = (i < attack ? double(i) / attack : 1.0) * std::exp(-5.0 * t / seconds);
        const double wave =
            std::sin(2 * std::numbers::pi * frequency * t) + 0.3 * std::sin(2 * std::numbers::pi * 2 * frequency * t);
        const auto sample = qint16(std::lround(level * envelope * wave / 1.3 * 32767));
        putU16(pcm, quint16(sample));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_chime <output.wav>\n");
        return 2;
    }
    constexpr int kRate = 44100;
    QByteArray pcm;
    addNote(pcm, kRate, 1318.5, 0.18, 0.5); // E6
    addNote(pcm, kRate, 1046.5, 0.42, 0.5); // C6

    QByteArray wav;
    wav.append("RIFF");
    putU32(wav, quint32(36 + pcm.size()));
    wav.append("WAVE");
    wav.append("fmt ");
    putU32(wav, 16);
    putU16(wav, 1); // PCM
    putU16(wav, 1); // mono
    putU32(wav, kRate);
    putU32(wav, kRate * 2);
    putU16(wav, 2);
    putU16(wav, 16);
    wav.append("data");
    putU32(wav, quint32(pcm.size()));
    wav.append(pcm);

    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly) || file.write(wav) != wav.size()) {
        std::fprintf(stderr, "make_chime: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

// The completion chime: the wave resource made with the build, and playing it from the window
// without an audio device.
#include "mainwindow/CompletionSound.h"
#include "mainwindow/MainWindow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QSoundEffect>
#include <QUrl>
#include <QtEndian>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

std::uint32_t u32(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}

std::uint16_t u16(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint16>(b.constData() + at);
}

} // namespace

TEST(CompletionSound, ResourceIsAShortMonoPcmWave)
{
    QFile f(CompletionSoundResource());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << CompletionSoundResource().toStdString();
    const QByteArray b = f.readAll();
    ASSERT_GE(b.size(), 44);
    EXPECT_EQ(b.left(4), "RIFF");
    EXPECT_EQ(u32(b, 4), std::uint32_t(b.size() - 8));
    EXPECT_EQ(b.mid(8, 4), "WAVE");
    EXPECT_EQ(b.mid(12, 4), "fmt ");
    EXPECT_EQ(u32(b, 16), 16u);
    EXPECT_EQ(u16(b, 20), 1u);  // PCM
    EXPECT_EQ(u16(b, 22), 1u);  // mono
    const std::uint32_t rate = u32(b, 24);
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(u32(b, 28), rate * 2);
    EXPECT_EQ(u16(b, 32), 2u);
    EXPECT_EQ(u16(b, 34), 16u);
    EXPECT_EQ(b.mid(36, 4), "data");
    const std::uint32_t dataBytes = u32(b, 40);
    ASSERT_EQ(dataBytes, std::uint32_t(b.size() - 44));
    EXPECT_EQ(dataBytes, rate * 3 / 10 * 2);  // 0.3 s

    // Audible, never clipped, and silent at both ends and where the two notes meet (no click).
    const int samples = int(dataBytes / 2);
    auto at = [&](int i) { return int(qint16(u16(b, 44 + 2 * i))); };
    int peak = 0;
    for (int i = 0; i < samples; ++i)
        peak = std::max(peak, std::abs(at(i)));
    EXPECT_GT(peak, 8000);
    EXPECT_LT(peak, 32767);
    for (int i : {0, samples - 1, samples / 2 - 1, samples / 2})
        EXPECT_LT(std::abs(at(i)), 200) << "sample " << i;
}

// Without an audio device (as here, offscreen) the chime is silently left out: the call returns
// at once, reports nothing and may be repeated; with one it starts playing in the background.
TEST(CompletionSound, PlayingFromTheWindowNeverFailsOrBlocks)
{
    AppState state;
    state.reset();
    TForm1 form(state);
    auto *log = form.findChild<QPlainTextEdit *>(QStringLiteral("mmo1"));
    ASSERT_NE(log, nullptr);
    const QString logBefore = log->toPlainText();
    for (int i = 0; i < 3; ++i) {
        EXPECT_NO_THROW(form.playCompletionSound());
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(log->toPlainText(), logBefore);
    PlayCompletionSound(nullptr);
}

// Qt Multimedia itself reads the resource (no audio device needed for that).
TEST(CompletionSound, QtMultimediaLoadsTheResource)
{
    QSoundEffect effect;
    effect.setSource(QUrl(QStringLiteral("qrc") + CompletionSoundResource()));
    QElapsedTimer clock;
    clock.start();
    while (effect.status() != QSoundEffect::Ready && effect.status() != QSoundEffect::Error
           && clock.elapsed() < 120000)  // only ends a load that never does
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(effect.status(), QSoundEffect::Ready);
}

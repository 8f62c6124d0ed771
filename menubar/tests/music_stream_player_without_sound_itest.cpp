// The stream player on a machine without a sound server: Qt Multimedia then
// finds no audio output, and the player must neither crash nor pretend to
// play; it reports a failure, as for a stream it cannot open. A program of
// its own: the sound server Qt Multimedia finds is chosen once a process.
#include "music/media_stream_player.h"

#include "hub_stub.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace corvane::menubar {
namespace {

TEST(MediaStreamPlayerWithoutSound, PlayingWithNoAudioOutputFailsInsteadOfCrashing)
{
    // A sound server address where nothing listens: no audio output at all.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    qputenv("PULSE_SERVER", ("unix:" + dir.filePath(QStringLiteral("no-server"))).toUtf8());
    preferFfmpegMediaBackend();

    hubstub::HubStub stub;
    stub.start();
    const QUrl url(QString::fromStdString(stub.baseUrl() + "/" + hubstub::kToneStreamRoute));

    bool failed = false;
    {
        MediaStreamPlayer player(url);
        player.setFailureHandler([&] { failed = true; });
        player.play();
        player.setVolume(0.5f);
        // Long enough for the player to open the stream and start rendering.
        QElapsedTimer timer;
        timer.start();
        while (!failed && timer.elapsed() < 8000) {
            QTest::qWait(50);
        }
    }
    EXPECT_TRUE(failed) << "a player with no audio output did not say so";
    // The player's thread ends on its own once the player has gone.
    QTest::qWait(500);
}

}  // namespace
}  // namespace corvane::menubar

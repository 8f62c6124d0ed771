// Sound for the local player's tests and benchmark: a private PulseAudio
// server with one null sink (48,000 frames per second, 16-bit mono), whose
// monitor is recorded with parec into a file from the start. Programs played
// through it are heard by pointing PULSE_SERVER at serverAddress().
//
// The recording grows in real time, so a frame index is also a time: frame N
// was heard N / 48,000 s after the recording began.
#pragma once

#include "frame_desktop.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvane::menubar::testing {

class NullSinkSession {
public:
    static constexpr int kSampleRate = 48000;

    NullSinkSession();
    ~NullSinkSession();
    NullSinkSession(const NullSinkSession&) = delete;
    NullSinkSession& operator=(const NullSinkSession&) = delete;

    // Whether the server runs and the recording has begun.
    bool ok() const { return ok_; }
    // The value for PULSE_SERVER.
    const std::string& serverAddress() const { return address_; }

    // Frames recorded so far.
    std::size_t recordedFrames() const;
    // Up to COUNT recorded frames from FIRST on.
    std::vector<std::int16_t> samples(std::size_t first, std::size_t count) const;
    // The last DURATION of the recording (less when not that much was recorded).
    std::vector<std::int16_t> lastSamples(std::chrono::milliseconds duration) const;
    // The first frame at or after FIRST whose magnitude exceeds THRESHOLD, if any.
    std::optional<std::size_t> firstFrameAbove(std::size_t first, int threshold) const;

    // The server's log, for failure messages.
    std::string log() const;

private:
    TempFolder folder_;
    std::string address_;
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> recorder_;
    bool ok_ = false;
};

// SECONDS of a 440 Hz tone (or FREQUENCY) at about half of full scale as raw
// 16-bit little-endian mono samples at kSampleRate.
std::string rawToneSamples(int seconds, double frequency = 440);
// The 440 Hz tone as a WAV file.
std::string wavToneFile(int seconds);
// Raw samples as rawToneSamples gives them, as a WAV file (a 44-byte head).
std::string wavFileOf(const std::string& samples);

// SECONDS of the 440 Hz tone at half of full scale as AAC in an MP4 file
// (an M4A), encoded by ffmpeg as it writes by default: the index (the "moov"
// box) after the audio, so a player must seek to the end to play it. Empty
// when ffmpeg failed.
std::string aacToneFileIndexAtEnd(int seconds);

// The dominant frequency of each WINDOW of the samples that is louder than an
// RMS of LOUD, in order (quiet windows are left out).
std::vector<double> loudFrequencies(const std::vector<std::int16_t>& samples, int sampleRate,
                                    std::chrono::milliseconds window, double loud);

// A track that changes tone midway heard: the loud quarter seconds of the
// FIRST tone before the first one of the SECOND, those of the SECOND from
// there on, and those of the FIRST from there on (none when the track never
// went back), and every loud quarter second's tone for messages.
struct TwoTonesHeard {
    long firstBefore = 0;
    long secondAfter = 0;
    long firstAfter = 0;
    std::string tones;
};
TwoTonesHeard hearTwoTones(const std::vector<std::int16_t>& samples, int sampleRate, double first, double second,
                           double loud);

// Root mean square of the samples (0 for none), in sample units (full scale 32767).
double rmsLevel(const std::vector<std::int16_t>& samples);

// The frequency in Hz, between LOW and HIGH in steps of STEP, with the most
// energy in the samples.
double dominantFrequency(const std::vector<std::int16_t>& samples, int sampleRate, double low = 50,
                         double high = 4000, double step = 2);

}  // namespace corvane::menubar::testing

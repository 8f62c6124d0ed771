/*
 * Runs a private PulseAudio server and a recorder as child processes, and measures what was played
 * from the raw capture file the recorder keeps writing. Construction must bring up the server
 * before the recorder. The readings then go back to that file on each call, so two calls in a row
 * may see different lengths. Apart from the session, free functions make test tones as bytes and
 * analyse sample vectors: windows are filtered by loudness, then searched for their strongest
 * frequency.
 */
#include "null_sink_session.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <numbers>

#include <sys/stat.h>

namespace corvane::menubar::testing {
namespace {

using namespace std::chrono_literals;

// The server's sink, the readiness check and the recorder's ".monitor" source must all use this
// one name.
constexpr const char* kSink = "corvane_null";

}  // namespace

// Each stage returns early when it can't go on, which leaves ok_ false and the later process
// pointers null.
NullSinkSession::NullSinkSession()
{
    if (folder_.path().empty()) {
        return;
    }
    const std::string runtime = folder_.file("runtime");
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    const std::string socket = runtime + "/native";
    address_ = "unix:" + socket;

    // Nothing of the user's sound setup: a private home, no session bus, no
    // default configuration (-n), only what the tests load. Run as root the
    // server warns but serves.
    const std::map<std::string, std::optional<std::string>> env{
        {"HOME", folder_.path()},
        {"XDG_RUNTIME_DIR", runtime},
        {"XDG_CONFIG_HOME", folder_.file("config")},
        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
        {"DISPLAY", std::nullopt},
        {"PULSE_SERVER", std::nullopt},
    };
    // The sink has the same format, rate and channel count as the recorder below, so one frame is
    // two bytes from end to end. The negative idle time keeps the server up while no client is
    // connected.
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{
            "pulseaudio", "-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1", "--use-pid-file=false",
            "--log-target=stderr",
            "--load=module-null-sink sink_name=" + std::string(kSink) + " format=s16le rate=" +
                std::to_string(kSampleRate) + " channels=1",
            "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket},
        env, folder_.file("pulseaudio.log"));
    // A running process is not enough: the sink must be listed over the socket, which shows that
    // clients can connect. A server that has exited is not asked.
    const bool serving = waitUntil(30s, [&] {
        if (!server_->running()) {
            return false;
        }
        const auto sinks = runCommand({"pactl", "-s", address_, "list", "short", "sinks"}, {}, 5s);
        return sinks && sinks->find(kSink) != std::string::npos;
    });
    if (!serving) {
        return;
    }
    // Raw output has no header, so frame N starts at byte 2 * N; the readings below rely on that.
    recorder_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"parec", "-s", address_, "-d", std::string(kSink) + ".monitor", "--raw",
                                 "--format=s16le", "--rate=" + std::to_string(kSampleRate), "--channels=1",
                                 "--latency-msec=10", folder_.file("capture.raw")},
        env, folder_.file("parec.log"));
    // A sink's monitor delivers silence too, so frames arrive before anything is played.
    ok_ = waitUntil(30s, [&] { return recordedFrames() > 0; });
}

NullSinkSession::~NullSinkSession()
{
    // The recorder goes first, while its server still runs. Either pointer is null when
    // construction stopped early. The folder is the first member and so is destroyed last, after
    // both processes.
    for (auto* process : {recorder_.get(), server_.get()}) {
        if (process != nullptr) {
            process->signal(SIGTERM);
            process->wait(10s);
        }
    }
}

std::size_t NullSinkSession::recordedFrames() const
{
    // With an error code, a capture file that doesn't exist yet counts as no frames instead of
    // throwing.
    std::error_code error;
    const auto bytes = std::filesystem::file_size(folder_.file("capture.raw"), error);
    // Halving drops a frame that is only half written: 9601 bytes give 4800 frames.
    return error ? 0 : static_cast<std::size_t>(bytes / 2);
}

std::vector<std::int16_t> NullSinkSession::samples(std::size_t first, std::size_t count) const
{
    std::ifstream in(folder_.file("capture.raw"), std::ios::binary);
    std::vector<std::int16_t> result(count);
    in.seekg(static_cast<std::streamoff>(first * 2));
    in.read(reinterpret_cast<char*>(result.data()), static_cast<std::streamsize>(count * 2));
    // A short read keeps the whole samples that arrived: 51 bytes of 200 wanted give 25 samples. A
    // file that didn't open gives none.
    result.resize(in ? count : static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0) / 2));
    return result;
}

std::vector<std::int16_t> NullSinkSession::lastSamples(std::chrono::milliseconds duration) const
{
    // The length is taken once, because the file grows while this runs.
    const std::size_t frames = recordedFrames();
    const auto wanted = static_cast<std::size_t>(duration.count() * kSampleRate / 1000);
    // The sizes are unsigned, so a recording shorter than DURATION has to start at 0 rather than
    // wrap round.
    const std::size_t first = frames > wanted ? frames - wanted : 0;
    return samples(first, frames - first);
}

std::optional<std::size_t> NullSinkSession::firstFrameAbove(std::size_t first, int threshold) const
{
    const std::vector<std::int16_t> tail = samples(first, recordedFrames() - std::min(first, recordedFrames()));
    for (std::size_t i = 0; i < tail.size(); ++i) {
        if (std::abs(static_cast<int>(tail[i])) > threshold) {
            // The index counts from FIRST; adding it back gives a position in the whole recording.
            return first + i;
        }
    }
    return std::nullopt;
}

std::string NullSinkSession::log() const
{
    // The recorder's messages are included because a start can fail at either process.
    return readTextFile(folder_.file("pulseaudio.log")) + readTextFile(folder_.file("parec.log"));
}

std::string rawToneSamples(int seconds, double frequency)
{
    constexpr int kRate = NullSinkSession::kSampleRate;
    std::string data;
    for (int frame = 0; frame < seconds * kRate; ++frame) {
        // The peak of 16000 gives an RMS of about 11300, a guide when choosing a loudness limit.
        const auto sample = static_cast<std::int16_t>(16000 * std::sin(2 * std::numbers::pi * frequency * frame / kRate));
        data.push_back(static_cast<char>(sample & 0xff));
        data.push_back(static_cast<char>((sample >> 8) & 0xff));
    }
    return data;
}

std::string wavToneFile(int seconds)
{
    return wavFileOf(rawToneSamples(seconds));
}

std::string wavFileOf(const std::string& data)
{
    constexpr int kRate = NullSinkSession::kSampleRate;
    // Lowest byte first, as WAV requires: 48000 in four bytes is 80 bb 00 00.
    auto word = [](std::uint32_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
        return out;
    };
    const auto size = static_cast<std::uint32_t>(data.size());
    // The RIFF size leaves out its own first 8 bytes, hence 36 of the 44. One second of sound has
    // 96000 data bytes and a RIFF size of 96036.
    return "RIFF" + word(size + 36, 4) + "WAVEfmt " + word(16, 4) + word(1, 2) + word(1, 2) + word(kRate, 4) +
           word(kRate * 2, 4) + word(2, 2) + word(16, 2) + "data" + word(size, 4) + data;
}

std::string aacToneFileIndexAtEnd(int seconds)
{
    TempFolder folder;
    const std::string path = folder.file("tone.m4a");
    // The sine source has a peak of one eighth of full scale, so a volume of 4 brings it to half.
    const auto done = runCommand({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds),
                                  "-af", "volume=4", "-c:a", "aac", "-b:a", "128k", path},
                                 {}, 60s);
    std::ifstream file(path, std::ios::binary);
    if (!done || !file) {
        return {};
    }
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The index after the audio: "mdat" comes before "moov".
    const auto mdat = bytes.find("mdat");
    const auto moov = bytes.find("moov");
    // A file with its index in front is refused as well, since it would not make a player seek.
    return mdat != std::string::npos && moov != std::string::npos && mdat < moov ? bytes : std::string();
}

std::vector<double> loudFrequencies(const std::vector<std::int16_t>& samples, int sampleRate,
                                    std::chrono::milliseconds window, double loud)
{
    const auto size = static_cast<std::size_t>(sampleRate * window.count() / 1000);
    std::vector<double> found;
    // A window that rounds to no samples would never advance, hence the check on size. A last
    // partial window is dropped: 30000 samples in windows of 12000 give two.
    for (std::size_t at = 0; size > 0 && at + size <= samples.size(); at += size) {
        const std::vector<std::int16_t> part(samples.begin() + static_cast<long>(at),
                                             samples.begin() + static_cast<long>(at + size));
        if (rmsLevel(part) > loud) {
            found.push_back(dominantFrequency(part, sampleRate));
        }
    }
    return found;
}

TwoTonesHeard hearTwoTones(const std::vector<std::int16_t>& samples, int sampleRate, double first, double second,
                           double loud)
{
    const std::vector<double> tones = loudFrequencies(samples, sampleRate, std::chrono::milliseconds(250), loud);
    // FIRST and SECOND must lie at least 16 Hz apart, or one window could count for both.
    const auto near = [](double tone) { return [tone](double f) { return std::abs(f - tone) < 8; }; };
    // For 440 and 660, the tones 440 440 660 660 440 give 2 before, 2 after and 1 back. If SECOND
    // is never heard, this is the end and both later counts are 0.
    const auto change = std::find_if(tones.begin(), tones.end(), near(second));
    TwoTonesHeard heard;
    heard.firstBefore = std::count_if(tones.begin(), change, near(first));
    heard.secondAfter = std::count_if(change, tones.end(), near(second));
    heard.firstAfter = std::count_if(change, tones.end(), near(first));
    for (const double tone : tones) {
        heard.tones += " " + std::to_string(static_cast<int>(tone));
    }
    return heard;
}

double rmsLevel(const std::vector<std::int16_t>& samples)
{
    if (samples.empty()) {
        return 0;
    }
    double sum = 0;
    for (const std::int16_t sample : samples) {
        sum += static_cast<double>(sample) * sample;
    }
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

double dominantFrequency(const std::vector<std::int16_t>& samples, int sampleRate, double low, double high,
                         double step)
{
    // Goertzel's filter for each candidate frequency.
    double best = low;
    // Below any real power, so silence or an empty input yields LOW.
    double bestPower = -1;
    // Every candidate passes over all samples: the default range has 1976 of them. STEP must be
    // positive for the loop to end.
    for (double frequency = low; frequency <= high; frequency += step) {
        const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / sampleRate);
        double previous = 0;
        double beforePrevious = 0;
        for (const std::int16_t sample : samples) {
            const double current = sample + coefficient * previous - beforePrevious;
            beforePrevious = previous;
            previous = current;
        }
        const double power = previous * previous + beforePrevious * beforePrevious -
                             coefficient * previous * beforePrevious;
        // A tie keeps the lower frequency.
        if (power > bestPower) {
            bestPower = power;
            best = frequency;
        }
    }
    return best;
}

}  // namespace corvane::menubar::testing

// Servers of the local player's tests: files served over http or https on a
// loopback address, as a web server serves them (byte ranges, redirects), on
// a thread of their own, so that they serve whether or not the test's thread
// runs its event loop (end-to-end tests wait without one).
#pragma once

#include "frame_desktop.h"

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QThread;

namespace corvane::menubar::testing {

// A certificate for 127.0.0.1, 127.0.0.2 and localhost made for the test, and
// its key, in files of their own (a program of the test trusts it through
// SSL_CERT_FILE=certificateFile()). With trustHere, this process trusts it
// while the object lives.
class LoopbackCertificate {
public:
    explicit LoopbackCertificate(bool trustHere = true);
    ~LoopbackCertificate();
    LoopbackCertificate(const LoopbackCertificate&) = delete;
    LoopbackCertificate& operator=(const LoopbackCertificate&) = delete;

    bool ok() const { return ok_; }
    std::string keyFile() const { return folder_.file("key.pem"); }
    std::string certificateFile() const { return folder_.file("certificate.pem"); }
    const QSslCertificate& certificate() const { return certificates_.front(); }
    const QSslKey& key() const { return key_; }

private:
    TempFolder folder_;
    QList<QSslCertificate> certificates_;
    QSslKey key_;
    QSslConfiguration previous_;
    bool trusted_ = false;
    bool ok_ = false;
};

// Serves files of the disk on HOST (a loopback address) over http, or over
// https with CERTIFICATE: a GET for a file's path gets the file (one byte
// range: 206 with that part), a GET for a redirect's path gets 302 to its
// address, any other 404. Every answer closes its connection. The file is
// read as the connection takes it, so a file of any size costs little.
class StreamFileServer {
public:
    explicit StreamFileServer(const std::string& host = "127.0.0.1",
                              const LoopbackCertificate* certificate = nullptr);
    ~StreamFileServer();
    StreamFileServer(const StreamFileServer&) = delete;
    StreamFileServer& operator=(const StreamFileServer&) = delete;

    bool ok() const { return port_ != 0; }
    // "http://HOST:PORT" + PATH (https with a certificate).
    std::string url(const std::string& path) const;

    void serveFile(const std::string& path, const std::string& file, const std::string& type);
    void redirect(const std::string& path, const std::string& location);
    // A server that stops at byte AT of PATH's file: every answer that starts
    // before it stops once it has sent the bytes before it, and then holds
    // its connection open, sending nothing more (CLOSE false), or closes it
    // (CLOSE true). Only an answer that starts at AT or later (the rest, asked
    // for with a byte range) gets past it.
    void stopAt(const std::string& path, std::uint64_t at, bool close);

    struct Request {
        std::string path;
        std::string range;  // the Range header, empty without one
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Request> requests() const;
    std::vector<Request> requestsFor(const std::string& path) const;
    // The ranges of the requests for PATH from the FROMth on, as " [range]" each.
    std::string rangesAskedFor(const std::string& path, std::size_t from = 0) const;
    // The body bytes written to the connections so far.
    std::uint64_t bodyBytesSent() const { return sent_; }

private:
    class Worker;
    friend class Worker;

    struct Stop {
        std::uint64_t at = 0;
        bool close = false;
    };

    std::string scheme_;
    std::string host_;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, std::pair<std::string, std::string>> files_;  // path: file, type
    std::map<std::string, std::string> redirects_;
    std::map<std::string, Stop> stops_;
    std::vector<Request> requests_;
    std::atomic<std::uint64_t> sent_{0};
    QThread* thread_ = nullptr;
    Worker* worker_ = nullptr;  // lives on thread_
};

// A long WAV file (300 MB of silence, sparse) in FOLDER, served by an http
// and an https server on 127.0.0.1, and the ways to it: asked for directly,
// redirected on the same host, from http to https, and through another host
// (127.0.0.2) to https.
class RedirectedLongFile {
public:
    RedirectedLongFile(const std::string& folder, const LoopbackCertificate& certificate);

    bool ok() const { return written_ && plain_.ok() && secure_.ok() && elsewhere_.ok(); }
    struct Way {
        const char* name;
        std::string url;
    };
    const std::vector<Way>& ways() const { return ways_; }
    // The body bytes all three servers have sent so far.
    std::uint64_t bodyBytesSent() const;
    const StreamFileServer& secure() const { return secure_; }

private:
    StreamFileServer plain_;
    StreamFileServer secure_;
    StreamFileServer elsewhere_;
    bool written_ = false;
    std::vector<Way> ways_;
};

// Two seconds of a 440 Hz tone and eight of 880 Hz as a WAV file, and the
// byte where its 880 Hz part begins.
std::string twoToneTrack();
constexpr std::uint64_t kTwoToneChange = 44 + 2 * 2 * 48000;

// A WAV file of SIZE bytes at PATH: 48 kHz 16-bit mono, silence after its
// header, written sparse (it takes no room on disk).
bool writeSparseWav(const std::string& path, std::uint64_t size);

// The memory a process has in RAM now (VmRSS of /proc/PID/status), in bytes;
// 0 when it cannot be read.
std::uint64_t residentBytesOf(pid_t pid);

}  // namespace corvane::menubar::testing

/*
 * Serves local files over HTTP or HTTPS from a thread of its own, with redirects, single byte
 * ranges and answers that stop early, and records each request. Tests fill the path tables from
 * their thread; the worker reads them under the same mutex when a request head is complete. A
 * connection goes from `accept` to `readHead`, which picks the answer, and then to `feed`, which
 * runs again whenever the socket has written something. The rest makes certificates and WAV files
 * for such servers and reads a process's memory use.
 */
#include "stream_file_server.h"

#include "null_sink_session.h"

#include <QFile>
#include <QHostAddress>
#include <QMetaObject>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <charconv>
#include <filesystem>
#include <fstream>

namespace corvane::menubar::testing {
namespace {

using namespace std::chrono_literals;

// What an answer keeps written ahead of its connection.
constexpr qint64 kWriteAhead = 256 * 1024;
// The most read from the file at once. As `feed` checks the write-ahead before each chunk, a
// socket's buffer stays below 320 KiB of body.
constexpr qint64 kChunk = 64 * 1024;

// One byte range "bytes=A-" or "bytes=A-B" of a file of SIZE bytes, as its
// first and last byte; none for anything else.
std::optional<std::pair<std::uint64_t, std::uint64_t>> byteRange(const std::string& value, std::uint64_t size)
{
    // For a file of 1000 bytes, "bytes=100-199" gives 100 and 199, "bytes=900-" gives 900 and 999,
    // and "bytes=900-5000" is clipped to 999. Lists of ranges and suffixes such as "bytes=-500"
    // give none, and the caller then sends the whole file.
    if (value.rfind("bytes=", 0) != 0 || value.find(',') != std::string::npos) {
        return std::nullopt;
    }
    const std::string bounds = value.substr(6);
    const auto dash = bounds.find('-');
    if (dash == std::string::npos || dash == 0) {
        return std::nullopt;
    }
    std::uint64_t first = 0;
    std::uint64_t last = size == 0 ? 0 : size - 1;
    const auto [end, error] = std::from_chars(bounds.data(), bounds.data() + dash, first);
    if (error != std::errc() || end != bounds.data() + dash) {
        return std::nullopt;
    }
    if (dash + 1 < bounds.size()) {
        std::uint64_t to = 0;
        if (std::from_chars(bounds.data() + dash + 1, bounds.data() + bounds.size(), to).ec != std::errc()) {
            return std::nullopt;
        }
        last = std::min(last, to);
    }
    // A start past the end counts as no range, so it too gets a 200 with the whole file.
    if (first >= size || first > last) {
        return std::nullopt;
    }
    return std::pair(first, last);
}

}  // namespace

// Has openssl write a self-signed certificate, valid for one day, and an unencrypted key, then
// loads both. The alternative names cover both loopback addresses used here, as clients compare
// them with the host in the URL. If loading fails, `ok_` stays false.
LoopbackCertificate::LoopbackCertificate(bool trustHere)
{
    runCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                "-addext", "subjectAltName=IP:127.0.0.1,IP:127.0.0.2,DNS:localhost", "-keyout", keyFile(), "-out",
                certificateFile()},
               {}, 60s);
    certificates_ = QSslCertificate::fromPath(QString::fromStdString(certificateFile()));
    QFile key(QString::fromStdString(keyFile()));
    if (!key.open(QIODevice::ReadOnly) || certificates_.isEmpty() || !QSslSocket::supportsSsl()) {
        return;
    }
    key_ = QSslKey(&key, QSsl::Rsa);
    if (trustHere) {
        // Changes the default for the whole process, so the old configuration is kept for the
        // destructor to put back. Being self-signed, the certificate acts as its own authority.
        previous_ = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = previous_;
        trusting.addCaCertificates(certificates_);
        QSslConfiguration::setDefaultConfiguration(trusting);
        trusted_ = true;
    }
    ok_ = !key_.isNull();
}

LoopbackCertificate::~LoopbackCertificate()
{
    if (trusted_) {
        QSslConfiguration::setDefaultConfiguration(previous_);
    }
}

// The server's side on its thread: the listening server and each answer.
class StreamFileServer::Worker final : public QObject {
public:
    explicit Worker(StreamFileServer& owner) : owner_(owner) {}

    // Has to run on the worker's thread, because the server is made as the worker's child. Port 0
    // lets the system pick a free one; a return of 0 means that listening failed.
    std::uint16_t listen(const QString& host, const LoopbackCertificate* certificate)
    {
        if (certificate != nullptr) {
            auto* tls = new QSslServer(this);
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificate(certificate->certificate());
            configuration.setPrivateKey(certificate->key());
            tls->setSslConfiguration(configuration);
            server_ = tls;
        } else {
            server_ = new QTcpServer(this);
        }
        // With TLS a connection joins the pending queue only after its handshake, and this signal
        // follows that.
        connect(server_, &QTcpServer::pendingConnectionAvailable, this, &Worker::accept);
        return server_->listen(QHostAddress(host), 0) ? server_->serverPort() : 0;
    }

private:
    struct Answer {
        std::unique_ptr<QFile> file;
        std::uint64_t next = 0;  // the file's next byte to send
        std::uint64_t last = 0;  // its last byte to send
        // Where to cut the answer, counted from the start of the file and not of the range.
        std::optional<Stop> stop;
    };

    void accept()
    {
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // Clears both maps with the socket, so that a later socket at the same address does
            // not inherit its state.
            connect(socket, &QObject::destroyed, this, [this, socket] {
                heads_.erase(socket);
                answers_.erase(socket);
            });
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readHead(socket); });
            connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { feed(socket); });
            // Data that came before readyRead was connected would not be signalled again, so it is
            // read here.
            readHead(socket);
        }
    }

    void readHead(QTcpSocket* socket)
    {
        // One connection gets one file: whatever arrives while its answer is under way is thrown
        // away.
        if (answers_.count(socket) != 0) {
            socket->readAll();
            return;
        }
        // The head may come in pieces; they gather here until the blank line that ends it.
        QByteArray& head = heads_[socket];
        head += socket->readAll();
        const qsizetype end = head.indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        const QList<QByteArray> lines = head.left(end).split('\n');
        const QList<QByteArray> words = lines.front().trimmed().split(' ');
        // "GET /long.wav HTTP/1.1" gives the path "/long.wav"; a first line without exactly three
        // words gives an empty path.
        Request request{words.size() == 3 ? words[1].toStdString() : std::string(), {},
                        std::chrono::steady_clock::now()};
        for (const QByteArray& line : lines) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().compare("range", Qt::CaseInsensitive) == 0) {
                request.range = line.mid(colon + 1).trimmed().toStdString();
            }
        }
        // `head` refers into this entry and must not be used after this line; `lines` holds
        // copies.
        heads_.erase(socket);
        std::optional<std::string> location;
        std::optional<std::pair<std::string, std::string>> file;
        std::optional<Stop> stop;
        {
            // What is found gets copied, so the lock is not held during file and socket work. The
            // request is recorded before its answer goes out, so a client that has the answer will
            // find it in `requests()`. A redirect wins over a file at the same path.
            std::lock_guard lock(owner_.mutex_);
            owner_.requests_.push_back(request);
            if (const auto to = owner_.redirects_.find(request.path); to != owner_.redirects_.end()) {
                location = to->second;
            } else if (const auto found = owner_.files_.find(request.path); found != owner_.files_.end()) {
                file = found->second;
                if (const auto found = owner_.stops_.find(request.path); found != owner_.stops_.end()) {
                    stop = found->second;
                }
            }
        }
        if (location) {
            socket->write(QByteArray::fromStdString("HTTP/1.1 302 Found\r\nLocation: " + *location +
                                                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
            // Closes only after the buffered answer has been written.
            socket->disconnectFromHost();
            return;
        }
        Answer answer;
        answer.file = std::make_unique<QFile>(QString::fromStdString(file ? file->first : std::string()));
        if (!file || !answer.file->open(QIODevice::ReadOnly)) {
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        const auto size = static_cast<std::uint64_t>(answer.file->size());
        const auto range = byteRange(request.range, size);
        std::string answerHead = range ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
        answer.next = range ? range->first : 0;
        answer.last = range ? range->second : size - 1;
        if (range) {
            answerHead += "Content-Range: bytes " + std::to_string(range->first) + "-" + std::to_string(range->second) +
                    "/" + std::to_string(size) + "\r\n";
        }
        // `last` is included, so bytes 100 to 199 make a length of 100. The length stays that of
        // the full range even when a stop will cut the answer short.
        answerHead += "Content-Type: " + file->second + "\r\nContent-Length: " +
                std::to_string(answer.last - answer.next + 1) +
                "\r\nAccept-Ranges: bytes\r\nConnection: close\r\n\r\n";
        // A stop applies only to answers that start before it. With a stop at 5000, a request for
        // the whole file is cut there, while a client that resumes with "bytes=5000-" gets the
        // rest.
        if (stop && stop->at > answer.next) {
            answer.stop = stop;
        }
        socket->write(QByteArray::fromStdString(answerHead));
        // Has to be stored before `feed`, which looks the answer up by its socket.
        answers_[socket] = std::move(answer);
        feed(socket);
    }

    void feed(QTcpSocket* socket)
    {
        const auto found = answers_.find(socket);
        if (found == answers_.end()) {
            return;
        }
        Answer& answer = found->second;
        // One past the last byte to send: with `last` at 999, a stop at 600 gives 600 and a stop
        // at 5000 gives 1000.
        const std::uint64_t end = answer.stop ? std::min(answer.last + 1, answer.stop->at) : answer.last + 1;
        // Tops up the buffer and leaves the rest for the next bytesWritten, so a long file is
        // never held in memory whole and a client that stops reading soon stops the sending.
        while (socket->bytesToWrite() < kWriteAhead && answer.next < end) {
            answer.file->seek(static_cast<qint64>(answer.next));
            const QByteArray chunk =
                answer.file->read(std::min<qint64>(kChunk, static_cast<qint64>(end - answer.next)));
            if (chunk.isEmpty()) {
                break;
            }
            socket->write(chunk);
            answer.next += static_cast<std::uint64_t>(chunk.size());
            // Counts body bytes handed to the socket, which may run ahead of what the client has
            // received.
            owner_.sent_ += static_cast<std::uint64_t>(chunk.size());
        }
        if (answer.next < end) {
            return;
        }
        if (answer.next > answer.last || answer.stop->close) {
            // Also closes the file and ends the use of `answer`. The bytesWritten signals still to
            // come find no entry and do nothing.
            answers_.erase(found);
            socket->disconnectFromHost();
        }
        // Otherwise held: the connection stays open with nothing more on it.
    }

    StreamFileServer& owner_;
    QTcpServer* server_ = nullptr;
    // Both maps are used on the worker's thread alone and so need no lock.
    std::map<QTcpSocket*, QByteArray> heads_;
    std::map<QTcpSocket*, Answer> answers_;
};

StreamFileServer::StreamFileServer(const std::string& host, const LoopbackCertificate* certificate)
    : scheme_(certificate != nullptr ? "https" : "http"), host_(host)
{
    // With an unusable certificate no thread is started, and the destructor has nothing to undo.
    if (certificate != nullptr && !certificate->ok()) {
        return;
    }
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("file-server"));
    worker_ = new Worker(*this);
    worker_->moveToThread(thread_);
    thread_->start();
    const QString address = QString::fromStdString(host);
    // Waits for the listening to finish, so `url()` has its port once the constructor returns. The
    // certificate is used only until then.
    QMetaObject::invokeMethod(
        worker_, [this, address, certificate] { port_ = worker_->listen(address, certificate); },
        Qt::BlockingQueuedConnection);
}

StreamFileServer::~StreamFileServer()
{
    if (thread_ == nullptr) {
        return;
    }
    // The sockets and the server belong to the worker's thread and are deleted there, before quit
    // ends the loop that runs this call. Waiting for it also means this must not be called from
    // that thread.
    QMetaObject::invokeMethod(worker_, [this] { delete worker_; }, Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
    delete thread_;
}

std::string StreamFileServer::url(const std::string& path) const
{
    return scheme_ + "://" + host_ + ":" + std::to_string(port_) + path;
}

// The file is opened anew for each request, so it need not exist yet.
void StreamFileServer::serveFile(const std::string& path, const std::string& file, const std::string& type)
{
    std::lock_guard lock(mutex_);
    files_[path] = {file, type};
}

void StreamFileServer::redirect(const std::string& path, const std::string& location)
{
    std::lock_guard lock(mutex_);
    redirects_[path] = location;
}

// Applies to later requests for a served file and stays in force; answers already under way keep
// what they had. A stop at 0 has no effect, as no answer starts before it.
void StreamFileServer::stopAt(const std::string& path, std::uint64_t at, bool close)
{
    std::lock_guard lock(mutex_);
    stops_[path] = Stop{at, close};
}

std::vector<StreamFileServer::Request> StreamFileServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<StreamFileServer::Request> StreamFileServer::requestsFor(const std::string& path) const
{
    std::vector<Request> found;
    for (const Request& request : requests()) {
        if (request.path == path) {
            found.push_back(request);
        }
    }
    return found;
}

// The redirects contain ports, so the servers must be listening already, which their constructors
// see to. The second address makes "/away" a real change of host: it leads to "/hop" there and
// then to the TLS server.
RedirectedLongFile::RedirectedLongFile(const std::string& folder, const LoopbackCertificate& certificate)
    : secure_("127.0.0.1", &certificate), elsewhere_("127.0.0.2")
{
    const std::string file = folder + "/long.wav";
    written_ = writeSparseWav(file, 300ull * 1024 * 1024);
    plain_.serveFile("/long.wav", file, "audio/wav");
    secure_.serveFile("/long.wav", file, "audio/wav");
    plain_.redirect("/same-host", plain_.url("/long.wav"));
    plain_.redirect("/to-https", secure_.url("/long.wav"));
    plain_.redirect("/away", elsewhere_.url("/hop"));
    elsewhere_.redirect("/hop", secure_.url("/long.wav"));
    ways_ = {
        {"direct", plain_.url("/long.wav")},
        {"http to http on the same host", plain_.url("/same-host")},
        {"http to https", plain_.url("/to-https")},
        {"http to another host, then to https", plain_.url("/away")},
    };
}

// Only file content counts; heads, redirects and 404 answers add nothing.
std::uint64_t RedirectedLongFile::bodyBytesSent() const
{
    return plain_.bodyBytesSent() + secure_.bodyBytesSent() + elsewhere_.bodyBytesSent();
}

// Skips the first FROM requests. A request without a Range header shows as " []", one for an open
// range as " [bytes=0-]".
std::string StreamFileServer::rangesAskedFor(const std::string& path, std::size_t from) const
{
    std::string ranges;
    const std::vector<Request> asked = requestsFor(path);
    for (std::size_t i = from; i < asked.size(); ++i) {
        ranges += " [" + asked[i].range + "]";
    }
    return ranges;
}

std::string twoToneTrack()
{
    // The samples are joined before being wrapped, so this is one track and not two files end to
    // end.
    return wavFileOf(rawToneSamples(2) + rawToneSamples(8, 880));
}

bool writeSparseWav(const std::string& path, std::uint64_t size)
{
    // The header alone takes 44 bytes, and its size fields have 32 bits.
    if (size < 44 || size > 0xffffffffu) {
        return false;
    }
    // Writes the lowest byte first, as WAV requires: 48000 in four bytes becomes 80 BB 00 00.
    auto word = [](std::uint64_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) {
            out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
        }
        return out;
    };
    constexpr int kRate = 48000;
    // Describes 16-bit mono PCM, which is 2 bytes a sample and 96000 bytes a second; 300 MiB then
    // play for about 55 minutes.
    const std::string head = "RIFF" + word(size - 8, 4) + "WAVEfmt " + word(16, 4) + word(1, 2) + word(1, 2) +
                             word(kRate, 4) + word(kRate * 2, 4) + word(2, 2) + word(16, 2) + "data" +
                             word(size - 44, 4);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << head;
    std::error_code error;
    // The header is already on file, as the temporary stream closed at the end of its statement.
    // Growing the file fills it with zeros, which play as silence and take hardly any disk space
    // where the file system supports holes. If the file could not be created, this fails and the
    // result is false.
    std::filesystem::resize_file(path, size, error);
    return !error;
}

std::uint64_t residentBytesOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // The line gives kB, so "VmRSS: 1234 kB" becomes 1263616 bytes; stoull skips the
            // blanks and stops at the unit. A process that is gone gives 0.
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    return 0;
}

}  // namespace corvane::menubar::testing

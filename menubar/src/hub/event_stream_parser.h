// Incremental parser of a server-sent-events byte stream.
//
// Feed it the bytes as they arrive, in chunks of any size; it splits lines at
// CR LF, LF or CR (also when a CR LF pair is split between two chunks) and
// reports each complete event. Its state is bounded: a line longer than
// kMaxLineBytes keeps only its first kMaxLineBytes bytes, and an event keeps at
// most kMaxDataBytes of data text (further data only marks the event as having
// data), so a peer cannot make it grow without limit.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace corvane::menubar {

struct ServerSentEvent {
    QString name;  // trimmed and lower-cased
    QString data;  // data lines joined with LF (possibly cut at kMaxDataBytes)
    bool hasData = false;
};

class EventStreamParser {
public:
    static constexpr qsizetype kMaxLineBytes = 64 * 1024;
    static constexpr qsizetype kMaxDataBytes = 64 * 1024;

    // Called for every dispatched event that is not "ping" and has a name or data.
    using Handler = std::function<void(const ServerSentEvent&)>;

    explicit EventStreamParser(Handler onEvent);

    // Consumes a chunk of the stream.
    void feed(const QByteArray& chunk);
    // The stream ended: dispatches an event still pending (name or data lines
    // seen but no empty line yet) and resets the parser.
    void finish();
    // Forgets everything pending (a new connection starts empty).
    void reset();

    // Size of what is held between calls (for tests of the bounds).
    qsizetype bufferedBytes() const;

private:
    void processLine(const QByteArray& line);
    void dispatch();

    Handler onEvent_;
    QByteArray line_;
    bool lineTruncated_ = false;
    bool afterCarriageReturn_ = false;
    QString pendingName_;
    QString pendingData_;
    int pendingDataLines_ = 0;
    bool dataNonEmpty_ = false;
};

}  // namespace corvane::menubar

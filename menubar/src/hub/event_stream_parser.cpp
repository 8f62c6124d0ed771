/*
 * Splits an arriving byte stream into lines and turns runs of field lines into events for one
 * callback. feed() collects bytes in line_ until a terminator arrives, processLine() folds the
 * finished line into the pending name and data, and an empty line makes dispatch() send and clear
 * them. Partial state stays in members between calls, so chunks must be fed in stream order, with
 * finish() or reset() before the bytes of another connection.
 */
#include "hub/event_stream_parser.h"

namespace corvane::menubar {

EventStreamParser::EventStreamParser(Handler onEvent) : onEvent_(std::move(onEvent)) {}

void EventStreamParser::feed(const QByteArray& chunk)
{
    const char* data = chunk.constData();
    const qsizetype size = chunk.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        if (c != '\r' && c != '\n') {
            continue;
        }
        // The LF of a CR LF pair whose CR ended the previous piece.
        if (c == '\n' && afterCarriageReturn_ && i == start) {
            afterCarriageReturn_ = false;
            start = i + 1;
            continue;
        }
        // line_ may already hold the start of this line from earlier chunks. It never grows past
        // kMaxLineBytes, so room is never negative.
        const qsizetype room = kMaxLineBytes - line_.size();
        const qsizetype length = i - start;
        if (length > room) {
            line_.append(data + start, room);
        } else {
            line_.append(data + start, length);
        }
        processLine(line_);
        line_.clear();
        lineTruncated_ = false;
        // Remembers a CR so that an LF right after it is skipped. Otherwise CR LF would count as
        // two line ends, and the extra empty line would dispatch the event too early.
        afterCarriageReturn_ = (c == '\r');
        start = i + 1;
    }
    if (start < size) {
        afterCarriageReturn_ = false;
        const qsizetype room = kMaxLineBytes - line_.size();
        const qsizetype length = size - start;
        // Beyond the bound the rest of the line is dropped, not kept.
        line_.append(data + start, std::min(room, length));
        if (length > room) {
            lineTruncated_ = true;
        }
    }
}

void EventStreamParser::processLine(const QByteArray& line)
{
    if (line.isEmpty()) {
        dispatch();
        return;
    }
    if (line.startsWith(':')) {
        return;  // comment
    }
    if (line.startsWith("event:")) {
        QByteArray name = line.mid(6);
        qsizetype begin = 0;
        qsizetype end = name.size();
        while (begin < end && (name[begin] == ' ' || name[begin] == '\t')) {
            ++begin;
        }
        while (end > begin && (name[end - 1] == ' ' || name[end - 1] == '\t')) {
            --end;
        }
        // A later event line replaces the name, whereas data lines add up.
        pendingName_ = QString::fromUtf8(name.constData() + begin, end - begin);
        return;
    }
    if (line.startsWith("data:")) {
        QByteArray value = line.mid(5);
        if (value.startsWith(' ')) {
            value.remove(0, 1);
        }
        QString text = QString::fromUtf8(value);
        // The LF goes before each data line except the first, so "data:a" and "data:b" give a, LF,
        // b. One bare "data:" leaves dataNonEmpty_ false, but a second adds an LF and sets it.
        if (pendingDataLines_ > 0) {
            text.prepend(QLatin1Char('\n'));
        }
        ++pendingDataLines_;
        if (!text.isEmpty()) {
            dataNonEmpty_ = true;
        }
        const qsizetype room = kMaxDataBytes - pendingData_.size();
        if (room > 0) {
            pendingData_.append(text.left(room));
        }
        return;
    }
    // id, retry, unknown fields and lines without a colon are ignored.
}

void EventStreamParser::dispatch()
{
    ServerSentEvent event;
    event.name = pendingName_.trimmed().toLower();
    event.data = pendingData_;
    event.hasData = dataNonEmpty_;
    // Cleared before the filters and the handler, so a dropped ping leaves nothing behind for the
    // next event.
    pendingName_.clear();
    pendingData_.clear();
    pendingDataLines_ = 0;
    dataNonEmpty_ = false;
    if (event.name == QLatin1String("ping")) {
        return;
    }
    if (event.name.isEmpty() && !event.hasData) {
        return;
    }
    if (onEvent_) {
        onEvent_(event);
    }
}

void EventStreamParser::finish()
{
    if (!line_.isEmpty()) {
        // An unterminated last line still counts as a line.
        processLine(line_);
        line_.clear();
    }
    if (!pendingName_.isEmpty() || pendingDataLines_ > 0) {
        dispatch();
    }
    reset();
}

void EventStreamParser::reset()
{
    line_.clear();
    lineTruncated_ = false;
    afterCarriageReturn_ = false;
    pendingName_.clear();
    pendingData_.clear();
    pendingDataLines_ = 0;
    dataNonEmpty_ = false;
}

qsizetype EventStreamParser::bufferedBytes() const
{
    // A QString stores two bytes per UTF-16 unit, hence the doubling.
    return line_.size() + pendingName_.size() * 2 + pendingData_.size() * 2;
}

}  // namespace corvane::menubar

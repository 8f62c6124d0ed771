// The hub state document: the state reply's "data" object.
//
// A home can be large (thousands of rooms of dozens of devices), and most of
// its devices are never shown: the menu draws a room's rows when its submenu
// is first opened. A document read from a reply therefore keeps each room's
// devices as text of the reply and reads them when they are asked for; the
// rest of the document (pinned items, rooms without their devices, scenes,
// music) is read at once. A document made from a QJsonObject (tests,
// documents put together in code) holds everything read already; both forms
// answer every question the same way.
//
// Readers take rooms and devices from here, never from the "devices" members
// of the rooms in value("rooms"): a document read from a reply has those
// empty. Copies are cheap and share what they read; a document is not
// changed once made, except through insert().
#pragma once

#include "hub/state_reply_scan.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <initializer_list>
#include <memory>
#include <optional>
#include <cstdint>
#include <vector>

namespace corvane::menubar {

// A list read with array(): only objects.
using JsonObjectList = QList<QJsonObject>;

// A state reply read lazily: the reply's JSON without the rooms' devices, and
// where they are in the body. See readStateReplyLazily().
struct LazyStateReply {
    QJsonDocument top;
    ScannedStateReply scan;
};

class StateDocument {
public:
    // The members of a device that are read without reading the device whole.
    enum class DeviceMember { Id, Name, Kind };

    StateDocument();
    // A document holding everything read (rooms with their "devices").
    StateDocument(QJsonObject whole);  // NOLINT(google-explicit-constructor): a document is its object
    // A document read from a state reply: PAYLOAD is the reply's state object
    // as read from SCAN's stripped text; the rooms SCAN found keep their
    // devices as text of BODY.
    static StateDocument fromScannedReply(QJsonObject payload, QByteArray body, ScannedStateReply scan);

    // Members of the document. value("rooms") gives the rooms; their devices
    // come from devices() below.
    QJsonValue value(QStringView key) const { return object_.value(key); }
    QJsonValue value(QLatin1StringView key) const { return object_.value(key); }
    QJsonValue value(const QString& key) const { return object_.value(key); }
    bool isEmpty() const { return object_.isEmpty(); }
    // Sets a member. Setting "rooms" makes the document hold the given rooms
    // (with their "devices") instead of the ones read.
    void insert(const QString& key, const QJsonValue& value);

    // The whole document as one object, every device read. Costly for a
    // large home; meant for tests and small documents.
    QJsonObject toObject() const;

    // The rooms: array(value("rooms")).
    const JsonObjectList& rooms() const;
    // The devices of rooms()[ROOM]: array() of its "devices" (read from the
    // text the first time a room is asked for, and kept).
    JsonObjectList devices(qsizetype room) const;
    qsizetype deviceCount(qsizetype room) const;
    // One device of a room, read whole.
    QJsonObject device(qsizetype room, qsizetype index) const;
    // string() of one member of a device, without reading the whole device
    // when it is plain text.
    QString deviceText(qsizetype room, qsizetype index, DeviceMember member) const;
    // Whether deviceText(...) equals TEXT; reads nothing for plain text (a
    // text that starts with a byte-order mark is decoded first, as the
    // parser drops the mark).
    bool deviceTextIs(qsizetype room, qsizetype index, DeviceMember member, QLatin1StringView text) const;
    // Where a device is: its room's index in rooms() and its own in devices().
    struct DevicePosition {
        qsizetype room = 0;
        qsizetype index = 0;
        friend bool operator==(const DevicePosition&, const DevicePosition&) = default;
    };
    // The devices, in order, whose JSON text may contain one of WORDS (ASCII,
    // compared case-insensitively) anywhere, escapes included: every device
    // except those whose text certainly contains none of them. A quick test
    // before reading devices whole to look for something; worked out once
    // per document and list of words. Every device when they are held read.
    const std::vector<DevicePosition>& devicesThatMayMention(std::initializer_list<QLatin1StringView> words) const;
    // The first device, in the order of rooms and devices, whose "id" text
    // is ID; none when there is none (or ID is empty).
    std::optional<QJsonObject> findDevice(const QString& id) const;

    // Whether the devices are kept as reply text (diagnostics and tests).
    bool readsDevicesLazily() const;

    // The number of the state fetch that read this document (see
    // CorvaneClient::stateFetchesStarted()); 0 for a document no fetch read.
    std::uint64_t fetchNumber() const { return fetchNumber_; }
    void setFetchNumber(std::uint64_t number) { fetchNumber_ = number; }

    // Equal documents hold the same whole object (every device read).
    friend bool operator==(const StateDocument& a, const StateDocument& b) { return a.toObject() == b.toObject(); }

private:
    struct Shared;
    static std::shared_ptr<const Shared> holdingEverything(const QJsonObject& object);

    QJsonObject object_;
    std::shared_ptr<const Shared> shared_;
    std::uint64_t fetchNumber_ = 0;
};

// Reads a state reply BODY (the whole HTTP body) without its rooms' devices;
// none when it is to be parsed whole instead (odd shapes, and anything that
// is not valid JSON, so that the parser reports it). The devices stay text
// of BODY: StateDocument::fromScannedReply(payload of TOP, BODY, SCAN).
std::optional<LazyStateReply> readStateReplyLazily(const QByteArray& body);

}  // namespace corvane::menubar

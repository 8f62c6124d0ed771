// State documents read from a reply keep their rooms' devices as text until
// asked for; they must answer every question exactly as the same reply read
// whole. Each case is a reply body, read both ways and compared.
#include "hub/state_document.h"
#include "hub/state_values.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace corvane::menubar {
namespace {

using Member = StateDocument::DeviceMember;

// The reply's state as the client reads it: "data" when it is an object.
QJsonObject payloadOf(const QJsonObject& top)
{
    const QJsonValue data = top.value(u"data");
    // A "data" that is null, an array or a plain value doesn't count, and the top level is used
    // instead. Both ways of reading go through here, so a difference between them can't come from
    // this choice.
    return data.isObject() ? data.toObject() : top;
}

StateDocument readWhole(const QByteArray& body)
{
    // A body that doesn't parse, or whose top level is an array, gives an empty object here and so
    // a document without rooms.
    return StateDocument(payloadOf(QJsonDocument::fromJson(body).object()));
}

std::optional<StateDocument> readLazily(const QByteArray& body)
{
    // Gives nothing when the scan declines the body, which is a valid outcome that the tests check
    // for and not an error in itself.
    std::optional<LazyStateReply> lazy = readStateReplyLazily(body);
    if (!lazy) {
        return std::nullopt;
    }
    // The body goes along with the scan because the scan holds positions in it, not copies of the
    // devices. A scan paired with another body would point at the wrong bytes.
    return StateDocument::fromScannedReply(payloadOf(lazy->top.object()), body, std::move(lazy->scan));
}

// Everything a reader can ask, answered alike by both documents.
void expectSameAnswers(const StateDocument& lazy, const StateDocument& whole, const char* name)
{
    SCOPED_TRACE(name);
    // toObject() has to put the devices back into the rooms. Comparing the compact text covers the
    // whole state at once, and QJsonObject orders its members by name, so their order in the reply
    // has no effect.
    EXPECT_EQ(QJsonDocument(lazy.toObject()).toJson(QJsonDocument::Compact),
              QJsonDocument(whole.toObject()).toJson(QJsonDocument::Compact));
    // The same rooms; those read lazily hold no devices themselves.
    ASSERT_EQ(lazy.rooms().size(), whole.rooms().size());
    for (qsizetype room = 0; room < whole.rooms().size(); ++room) {
        // Copies, so that taking "devices" out below leaves both documents as they were for the
        // questions that follow.
        QJsonObject lazyRoom = lazy.rooms()[room];
        QJsonObject wholeRoom = whole.rooms()[room];
        lazyRoom.remove(QStringLiteral("devices"));
        wholeRoom.remove(QStringLiteral("devices"));
        EXPECT_EQ(lazyRoom, wholeRoom);
    }
    for (qsizetype room = 0; room < whole.rooms().size(); ++room) {
        const JsonObjectList devices = whole.devices(room);
        EXPECT_EQ(lazy.devices(room), devices);
        // Asserted and not just expected, because the loop below uses indexes from the whole
        // document on the lazy one.
        ASSERT_EQ(lazy.deviceCount(room), devices.size());
        for (qsizetype index = 0; index < devices.size(); ++index) {
            const QJsonObject& device = devices[index];
            EXPECT_EQ(lazy.device(room, index), device);
            for (auto [member, key] : {std::pair{Member::Id, u"id"}, {Member::Name, u"name"}, {Member::Kind, u"kind"}}) {
                // The expected text comes from the parsed device, so members that are missing or
                // not strings are held to whatever string() makes of them.
                const QString expected = string(device.value(key));
                EXPECT_EQ(lazy.deviceText(room, index, member), expected) << room << "/" << index;
                EXPECT_EQ(whole.deviceText(room, index, member), expected);
                // A mix of kinds, a name and the empty text, so that both equal and unequal
                // answers come up among the replies.
                for (const char* text : {"switch", "media", "", "Fan"}) {
                    EXPECT_EQ(lazy.deviceTextIs(room, index, member, QLatin1StringView(text)), expected == QLatin1StringView(text));
                }
            }
            // Never a wrong "no": the quick test may only leave a device out
            // when its text holds none of the words.
            const QString text = QString::fromUtf8(QJsonDocument(device).toJson(QJsonDocument::Compact));
            for (const char* word : {"apple", "atv", "apps", "media"}) {
                if (text.contains(QLatin1StringView(word), Qt::CaseInsensitive)) {
                    const auto& mentioning = lazy.devicesThatMayMention({QLatin1StringView(word)});
                    EXPECT_NE(std::find(mentioning.begin(), mentioning.end(), StateDocument::DevicePosition{room, index}),
                              mentioning.end())
                        << word;
                }
            }
            // An id may occur twice, as "x" does in two rooms of one reply. Both documents must
            // then settle on the same device.
            EXPECT_EQ(lazy.findDevice(string(device.value(u"id"))), whole.findDevice(string(device.value(u"id"))));
        }
    }
    EXPECT_EQ(lazy.findDevice(QStringLiteral("no-such-device")), std::nullopt);
}

struct ReplyCase {
    const char* name;
    const char* body;
    // Whether the reply must be read lazily; none: either way.
    std::optional<bool> lazy;
};

// The first entry has to stay first: later tests take kReplies[0] and count on its first room
// having two devices.
const ReplyCase kReplies[] = {
    {"plain home in data",
     R"({"status":true,"data":{"pinned":[{"id":"p1","label":"All Off"}],"rooms":[
        {"id":"r1","name":"Den","devices":[
          {"id":"s1","name":"Fan","kind":"switch","power":{"isOn":true,"toggleItemId":"t1"}},
          {"id":"l1","name":"Lamp","kind":"light","brightness":{"value":40}}]},
        {"id":"r2","name":"Hall","devices":[]},
        {"id":"r3","name":"Attic"}]}})",
     true},
    {"home at the top level", R"({"rooms":[{"id":"r1","devices":[{"id":"d1","kind":"sensor"}]}]})", true},
    {"texts that are not plain",
     R"({"data":{"rooms":[{"id":"r1","devices":[
        {"id":7,"name":"Caf\u00e9 \"Lamp\"","kind":null},
        {"name":"No id","kind":["media"]},
        {"id":"","name":"","kind":""},
        {"id":"k1","name":"Küche °C 温度","kind":"switch"}]}]}})",
     true},
    {"devices of app-capable and media kinds",
     R"({"data":{"rooms":[{"id":"r1","devices":[
        {"id":"tv","name":"Living TV","kind":"media"},
        {"id":"box","name":"Box","kind":"other","state":{"extras":{"platform":"AppleTV"}}},
        {"id":"cap","name":"Cap","capabilities":{"apps":true}},
        {"id":"esc","name":"\u0041pple TV"}]}]}})",
     true},
    {"the same id in two rooms",
     R"({"data":{"rooms":[{"id":"r1","devices":[{"id":"x","name":"First"}]},
                          {"id":"r2","devices":[{"id":"x","name":"Second"}]}]}})",
     true},
    {"a room whose devices are not all objects",
     R"({"data":{"rooms":[{"id":"r1","devices":[{"id":"a"},5]},{"id":"r2","devices":[{"id":"b"}]}]}})", true},
    {"rooms that are not all objects", R"({"data":{"rooms":[{"id":"r1","devices":[{"id":"a"}]},"r2"]}})", true},
    {"no rooms", R"({"data":{"pinned":[]}})", true},
    {"a top level that is an array", R"([{"rooms":[]}])", std::nullopt},
};

TEST(HubStateDocument, AReplyReadLazilyAnswersAsReadWhole)
{
    for (const ReplyCase& c : kReplies) {
        const QByteArray body(c.body);
        const std::optional<StateDocument> lazy = readLazily(body);
        // A case without a stated expectation may be read either way, but if it is read lazily its
        // answers are still compared.
        if (c.lazy) {
            ASSERT_EQ(lazy.has_value(), *c.lazy) << c.name;
        }
        if (lazy) {
            expectSameAnswers(*lazy, readWhole(body), c.name);
        }
    }
}

// Ids and texts that are the same bytes but not the same text, or the same
// text in other bytes: a byte-order mark at the start of a text (kept by the
// parser, dropped by a plain UTF-8 decode), a lone surrogate (which has no
// UTF-8 form of its own) and escaped forms. The shortcuts that look at the
// reply text must answer as the whole parse does.
TEST(HubStateDocument, TextShortcutsAnswerAsTheWholeParse)
{
    const QString bom(QChar(0xFEFF));
    const QString surrogate(QChar(0xD800));
    struct Case {
        const char* name;
        QByteArray body;
        std::vector<QString> ids;         // looked for with findDevice()
        // Each byte is one character here, so equal bytes need not be equal text. "\xEF\xBB\xBF"
        // is three Latin-1 characters and must not match a name that is a single byte-order mark,
        // while "\xE9t\xE9" is the text that UTF-8 writes as C3 A9 74 C3 A9.
        std::vector<QByteArray> latin1;   // compared with deviceTextIs() (Latin-1 bytes)
    };
    // Where ids could be confused, the device that might match wrongly comes first. For "a" with a
    // lone surrogate, a search by encoded bytes could stop at "a" with U+FFFD or at "a?", although
    // the right device is a later one. The ids looked for also include some that no device has,
    // such as "a" with U+D800.
    const Case cases[] = {
        {"a mark before an id", "{\"rooms\":[{\"devices\":[{\"id\":\"\xEF\xBB\xBF" "abc\",\"kind\":\"switch\"}]}]}",
         {bom + QStringLiteral("abc"), QStringLiteral("abc")}, {}},
        {"a mark alone", "{\"rooms\":[{\"devices\":[{\"id\":\"\xEF\xBB\xBF\",\"name\":\"\xEF\xBB\xBF\"}]}]}",
         {bom, QString()}, {"", "\xEF\xBB\xBF"}},
        {"a mark before a name and kind",
         "{\"rooms\":[{\"devices\":[{\"id\":\"n\",\"name\":\"\xEF\xBB\xBF\xC3\xA9t\xC3\xA9\",\"kind\":\"\xEF\xBB\xBFswitch\"}]}]}",
         {QStringLiteral("n")}, {"\xE9t\xE9", "switch", "\xEFswitch"}},
        {"an escaped mark before an id", R"({"rooms":[{"devices":[{"id":"\ufeffabc"},{"id":"abc"}]}]})",
         {bom + QStringLiteral("abc"), QStringLiteral("abc")}, {}},
        {"a replacement character and a lone surrogate",
         "{\"rooms\":[{\"devices\":[{\"id\":\"\xEF\xBF\xBD\",\"name\":\"first\"},{\"id\":\"\\ud800\",\"name\":\"second\"}]}]}",
         {surrogate, QString(QChar(0xFFFD))}, {"?"}},
        {"a lone surrogate after text",
         "{\"rooms\":[{\"devices\":[{\"id\":\"a\xEF\xBF\xBD\"},{\"id\":\"a\\udfff\"},{\"id\":\"a?\"}]}]}",
         {QStringLiteral("a") + QChar(0xDFFF), QStringLiteral("a?"), QStringLiteral("a") + QChar(0xFFFD)}, {"a?"}},
        {"plain forms before a lone surrogate",
         "{\"rooms\":[{\"devices\":[{\"id\":\"a?\"},{\"id\":\"a\xEF\xBF\xBD\"},{\"id\":\"a\\udfff\"}]}]}",
         {QStringLiteral("a") + QChar(0xDFFF), QStringLiteral("a") + QChar(0xD800)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<StateDocument> lazy = readLazily(c.body);
        ASSERT_TRUE(lazy) << "read lazily";
        const StateDocument whole = readWhole(c.body);
        expectSameAnswers(*lazy, whole, c.name);
        for (const QString& id : c.ids) {
            EXPECT_EQ(lazy->findDevice(id), whole.findDevice(id)) << id.toStdString();
        }
        // Room 0 is enough, as each of these bodies has a single room.
        for (qsizetype index = 0; index < whole.deviceCount(0); ++index) {
            for (Member member : {Member::Id, Member::Name, Member::Kind}) {
                for (const QByteArray& text : c.latin1) {
                    const QLatin1StringView latin1(text);
                    EXPECT_EQ(lazy->deviceTextIs(0, index, member, latin1), whole.deviceTextIs(0, index, member, latin1))
                        << index << " " << text.toStdString();
                    // Holds the whole document to the plain meaning of the comparison. Without
                    // this, both documents could give the same wrong answer and the check above
                    // would pass.
                    EXPECT_EQ(whole.deviceTextIs(0, index, member, latin1), whole.deviceText(0, index, member) == latin1);
                }
            }
        }
    }
}

TEST(HubStateDocument, DevicesStayTextUntilAskedFor)
{
    const QByteArray body(kReplies[0].body);
    const std::optional<StateDocument> lazy = readLazily(body);
    ASSERT_TRUE(lazy);
    EXPECT_TRUE(lazy->readsDevicesLazily());
    // The rooms themselves carry no devices; the document gives them.
    EXPECT_TRUE(array(lazy->rooms()[0].value(u"devices")).isEmpty());
    // Asking for the devices parses them from the kept text: Fan and Lamp, two in all.
    EXPECT_EQ(lazy->devices(0).size(), 2);
    EXPECT_FALSE(readWhole(body).readsDevicesLazily());
}

TEST(HubStateDocument, InsertingRoomsReplacesTheRoomsRead)
{
    std::optional<StateDocument> lazy = readLazily(QByteArray(kReplies[0].body));
    ASSERT_TRUE(lazy);
    StateDocument withMusic = *lazy;
    // A member other than "rooms" leaves the scanned rooms in force, so the devices are still read
    // from the reply text.
    withMusic.insert(QStringLiteral("musicPlayer"), QJsonObject{{QStringLiteral("available"), true}});
    EXPECT_TRUE(withMusic.readsDevicesLazily());
    EXPECT_EQ(withMusic.devices(0), lazy->devices(0));
    EXPECT_TRUE(boolValue(object(withMusic.value(u"musicPlayer")).value(u"available"), false));

    StateDocument replaced = *lazy;
    const QJsonArray rooms{QJsonObject{{QStringLiteral("id"), QStringLiteral("n1")},
                                       {QStringLiteral("devices"), QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("d9")}}}}}};
    // New rooms make the scanned positions meaningless, so the document must give up lazy reading
    // and take the devices from the inserted value. Had it kept the scan, device 0 of room 0 would
    // still be the old "s1".
    replaced.insert(QStringLiteral("rooms"), rooms);
    EXPECT_FALSE(replaced.readsDevicesLazily());
    ASSERT_EQ(replaced.rooms().size(), 1);
    EXPECT_EQ(replaced.deviceText(0, 0, Member::Id), QStringLiteral("d9"));
    EXPECT_EQ(lazy->devices(0).size(), 2) << "the copy it was made from is unchanged";
}

TEST(HubStateDocument, WhatIsNotValidJsonIsLeftToTheParser)
{
    // In turn: a comma before a closing brace, a missing last brace, a byte that UTF-8 never uses,
    // and no text at all. The faults inside a device matter most, since its text is otherwise not
    // parsed until somebody asks for it.
    for (const char* body : {R"({"data":{"rooms":[{"id":"r1","devices":[{"id":"a",}]}]}})",
                             R"({"data":{"rooms":[{"id":"r1","devices":[{"id":"a"}]}]})",
                             "{\"data\":{\"rooms\":[{\"devices\":[{\"id\":\"\xff\"}]}]}}", ""}) {
        EXPECT_FALSE(readLazily(QByteArray(body))) << body;
    }
}

}  // namespace
}  // namespace corvane::menubar

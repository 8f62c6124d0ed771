// Feeds arbitrary bytes, read as the hub's state reply, to everything that
// reads a state document: the value functions, the structure signature and
// the menu model. Besides not crashing (and not running away on deep or large
// documents): a room's rows made on their own (when its submenu first opens)
// are the rows the whole model gives it, and the model always ends with the
// footer. A reply read lazily (its rooms' devices left as text) answers
// every question exactly as the same reply read whole.
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/refresh_cycle.h"
#include "hub/state_values.h"
#include "menu/menu_model.h"

namespace {

using namespace corvane::menubar;

void check(bool condition) {
  if (!condition) std::abort();
}

// The menu model under the default context and under others: sections off, and
// pending, failed and picked ids taken from the document itself so that they
// meet its devices, items and players, with only the first room drawn.
std::vector<MenuModelContext> modelContexts(const StateDocument& state) {
  std::vector<MenuModelContext> contexts(3);
  MenuModelContext& off = contexts[1];
  off.musicSectionEnabled = off.avFlowsSectionEnabled = off.scenesSectionEnabled = false;
  off.appleTvSectionEnabled = false;
  off.localActiveMusicPlayerId = QStringLiteral("p1");
  off.pendingControlIds = {QStringLiteral("a"), QStringLiteral("power:d1")};
  off.failedControlMessages = {{QStringLiteral("a"), QStringLiteral("Failed")}};
  MenuModelContext& marked = contexts[2];
  const auto mark = [&marked](const QString& id) {
    marked.pendingControlIds.insert(id);
    marked.pendingControlIds.insert(QStringLiteral("power:") + id);
    marked.failedControlMessages.emplace(id, QStringLiteral("Failed"));
  };
  for (const QJsonObject& item : array(state.value(u"pinned"))) mark(controlId(item));
  for (const QJsonObject& item : macControlProgramScenes(state)) mark(controlId(item));
  for (const QJsonObject& item : macControlAvFlows(state)) mark(controlId(item));
  for (qsizetype room = 0; room < state.rooms().size() && room < 4; ++room) {
    for (qsizetype index = 0; index < state.deviceCount(room) && index < 4; ++index) {
      mark(state.deviceText(room, index, StateDocument::DeviceMember::Id));
    }
  }
  const JsonObjectList players = array(object(state.value(u"musicPlayer")).value(u"players"));
  if (!players.isEmpty()) marked.localActiveMusicPlayerId = string(players.back().value(u"id"));
  if (!state.rooms().isEmpty()) {
    const QString first = string(state.rooms().front().value(u"id"));
    marked.includeRoomRows = [first](const QString& key) { return key.endsWith(first); };
  }
  return contexts;
}

// Every value function on one object.
void readItem(const QJsonObject& item) {
  (void)controlId(item);
  (void)controlTitle(item, QStringLiteral("Item"));
  (void)isAvFlowProgramControl(item);
  (void)isSceneProgramControl(item);
  (void)programAutomationToggleState(item);
  (void)automationStatusText(item);
  (void)runAutomationAccessibilityLabel(item);
  (void)musicOutputIconName(item, true);
  (void)musicOutputAccessibilityText(item, false);
  (void)supportsDeviceApps(item);
  (void)iconFromItem(item);
  for (auto it = item.begin(); it != item.end(); ++it) {
    (void)string(it.value());
    (void)boolValue(it.value(), false);
    (void)optionalBool(it.value());
    (void)optionalDouble(it.value());
    (void)numberArray(it.value());
    (void)finiteNumber(it.value());
  }
}

void readState(const StateDocument& state) {
  (void)structureSignature(state);
  for (const QJsonObject& item : array(state.value(u"pinned"))) readItem(item);
  for (const QJsonObject& item : macControlProgramScenes(state)) readItem(item);
  for (const QJsonObject& item : macControlAvFlows(state)) readItem(item);
  for (qsizetype room = 0; room < state.rooms().size(); ++room) {
    readItem(state.rooms()[room]);
    for (const QJsonObject& device : state.devices(room)) readItem(device);
  }
  const QJsonObject music = object(state.value(u"musicPlayer"));
  for (const QJsonObject& player : array(music.value(u"players"))) readItem(player);

  MenuModelContext context;  // every section on; no user defaults are read
  const MenuRows full = fullMenuModel(state, context);
  check(!full.empty() && full.back().title == QLatin1String("Quit"));
  MenuModelContext lazy = context;
  lazy.includeRoomRows = [](const QString&) { return false; };
  const MenuRows top = fullMenuModel(state, lazy);
  check(top.size() == full.size());
  int rooms = 0;
  for (const MenuRow& row : full) {
    if (row.kind != MenuRowKind::Submenu || !row.key.startsWith(QLatin1String("room:")) || ++rooms > 8) continue;
    const std::optional<MenuRows> own = roomRowsModel(state, row.key, context);
    check(own.has_value());
    // Two rooms of the same id: the first one's rows.
    if (findRow(full, row.key) == &row) check(*own == row.children);
  }
  for (const MenuModelContext& other : modelContexts(state)) (void)fullMenuModel(state, other);
  (void)topLevelMediaDevices(state);
}

}  // namespace

// The same reply read lazily and read whole.
void compareLazyWithWhole(const QByteArray& body, const StateDocument& whole) {
  std::optional<LazyStateReply> lazy = readStateReplyLazily(body);
  if (!lazy) return;
  check(lazy->top.isObject());
  const QJsonObject top = lazy->top.object();
  const QJsonValue payload = top.value(u"data");
  const StateDocument state =
      StateDocument::fromScannedReply(payload.isObject() ? payload.toObject() : top, body, std::move(lazy->scan));
  check(state.toObject() == whole.toObject());
  // The same rooms (those read lazily hold no devices themselves).
  check(state.rooms().size() == whole.rooms().size());
  for (qsizetype room = 0; room < whole.rooms().size(); ++room) {
    QJsonObject lazyRoom = state.rooms()[room];
    QJsonObject wholeRoom = whole.rooms()[room];
    lazyRoom.remove(QStringLiteral("devices"));
    wholeRoom.remove(QStringLiteral("devices"));
    check(lazyRoom == wholeRoom);
  }
  using Member = StateDocument::DeviceMember;
  for (qsizetype room = 0; room < whole.rooms().size(); ++room) {
    const JsonObjectList devices = whole.devices(room);
    check(state.devices(room) == devices && state.deviceCount(room) == devices.size());
    for (qsizetype index = 0; index < devices.size(); ++index) {
      const QJsonObject& device = devices[index];
      check(state.device(room, index) == device);
      check(state.deviceText(room, index, Member::Id) == string(device.value(u"id")));
      check(state.deviceText(room, index, Member::Name) == string(device.value(u"name")));
      check(state.deviceText(room, index, Member::Kind) == string(device.value(u"kind")));
      for (Member member : {Member::Id, Member::Name, Member::Kind}) {
        const QString text = state.deviceText(room, index, member);
        for (const char* word : {"switch", "media", "", "\xE9"}) {
          const QLatin1StringView latin1(word);
          check(state.deviceTextIs(room, index, member, latin1) == (text == latin1));
        }
      }
      // The id as it is, and forms that are other texts with close bytes: a
      // byte-order mark before it, a lone surrogate or a replacement after it.
      const QString id = string(device.value(u"id"));
      const QStringList forms{id, QChar(0xFEFF) + id, id + QChar(0xD800), id + QChar(0xFFFD), id + u'?'};
      for (const QString& wanted : forms) {
        check(state.findDevice(wanted) == whole.findDevice(wanted));
      }
    }
  }
  check(structureSignature(state) == structureSignature(whole));
  check(topLevelMediaDevices(state) == topLevelMediaDevices(whole));
  for (const MenuModelContext& context : modelContexts(whole)) {
    check(fullMenuModel(state, context) == fullMenuModel(whole, context));
  }
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QCoreApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QJsonDocument document = QJsonDocument::fromJson(body);
  if (!document.isObject()) return 0;
  const QJsonObject top = document.object();
  // As the client reads it: the "data" object when there is one, else the reply.
  const QJsonValue payload = top.value(u"data");
  const StateDocument whole(payload.isObject() ? payload.toObject() : top);
  readState(whole);
  readState(top);
  compareLazyWithWhole(body, whole);
  return 0;
}

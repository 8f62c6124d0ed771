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

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/refresh_cycle.h"
#include "hub/state_values.h"
#include "menu/menu_model.h"

namespace {

using namespace corvane::menubar;

void check(bool condition) {
  if (!condition) std::abort();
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
  MenuModelContext other = context;
  other.musicSectionEnabled = other.avFlowsSectionEnabled = other.scenesSectionEnabled = false;
  other.appleTvSectionEnabled = false;
  other.localActiveMusicPlayerId = QStringLiteral("p1");
  other.pendingControlIds = {QStringLiteral("a"), QStringLiteral("power:d1")};
  other.failedControlMessages = {{QStringLiteral("a"), QStringLiteral("Failed")}};
  (void)fullMenuModel(state, other);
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
      check(state.deviceTextIs(room, index, Member::Kind, QLatin1StringView("switch")) ==
            (string(device.value(u"kind")) == u"switch"));
      check(state.findDevice(string(device.value(u"id"))) == whole.findDevice(string(device.value(u"id"))));
    }
  }
  check(structureSignature(state) == structureSignature(whole));
  check(topLevelMediaDevices(state) == topLevelMediaDevices(whole));
  MenuModelContext context;
  check(fullMenuModel(state, context) == fullMenuModel(whole, context));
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

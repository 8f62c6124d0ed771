/*
 * Imitates the audio hardware layer in memory, so code written against it can be driven and
 * inspected without a device. Tests seed a property store, script failures, delays or odd sizes,
 * and then read back logs of calls and writes. Property and I/O calls pass through begin_call,
 * which applies writes that have come due, counts the call and looks up a scripted failure, and
 * they end in log_call. Registered I/O procedures are run either by tick on the caller's thread or
 * by a thread started in start_device. One mutex guards the shared state and is released while a
 * procedure runs, and time moves only through sleep_nanos.
 */
#include "backend/simulated_hal.h"

#include <algorithm>
#include <chrono>

namespace corvane::audio::hal {

// There is no default case, so compilers can warn when a new kind lacks a name; a value outside
// the enum gives "?".
const char* call_kind_name(CallKind kind) noexcept {
  switch (kind) {
    case CallKind::GetSize: return "get-size";
    case CallKind::GetData: return "get-data";
    case CallKind::GetString: return "get-string";
    case CallKind::Set: return "set";
    case CallKind::CreateIoProc: return "create-io-proc";
    case CallKind::StartDevice: return "start-device";
    case CallKind::StopDevice: return "stop-device";
    case CallKind::DestroyIoProc: return "destroy-io-proc";
  }
  return "?";
}

// The device list exists from the start, so asking a system with no devices gives an empty list
// and not an unknown property.
SimulatedHal::SimulatedHal() { set_array(kSystemObject, global(Selector::Devices), std::vector<std::uint32_t>{}); }

SimulatedHal::~SimulatedHal() {
  // A test that forgot to stop a device must not leave a thread calling into freed memory.
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // Threads are only collected under the lock. Their loop takes the same mutex to count calls,
    // so joining them here could wait forever.
    for (auto& [id, record] : procs_) {
      // Cleared for all threads before the first join, so they wind down side by side.
      if (record.thread_run) record.thread_run->store(false);
      if (record.thread.joinable()) threads.push_back(std::move(record.thread));
    }
  }
  for (auto& thread : threads) thread.join();
}

// --- the store --------------------------------------------------------------

void SimulatedHal::set_property(ObjectId object, const PropertyAddress& address, std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  // Creates the entry or replaces the one there, whichever kind it was. Seeding this way is not
  // logged, counted, delayed or passed on to a linked property.
  Entry& entry = store_[Key{object, address}];
  entry.is_string = false;
  entry.text.reset();
  entry.bytes = std::move(bytes);
}

void SimulatedHal::set_string(ObjectId object, const PropertyAddress& address, StringRef text) {
  std::lock_guard lock(mutex_);
  Entry& entry = store_[Key{object, address}];
  // The kind decides which getter answers: string entries refuse raw reads and byte entries refuse
  // string reads.
  entry.is_string = true;
  entry.bytes.clear();
  entry.text = std::move(text);
}

void SimulatedHal::remove_property(ObjectId object, const PropertyAddress& address) {
  std::lock_guard lock(mutex_);
  // Later writes then answer kErrUnknownProperty, as do reads unless a scripted value or size
  // override still supplies the answer.
  store_.erase(Key{object, address});
}

std::optional<std::vector<std::uint8_t>> SimulatedHal::property(ObjectId object, const PropertyAddress& address) const {
  std::lock_guard lock(mutex_);
  auto it = store_.find(Key{object, address});
  // Absent and string entries both give nullopt. This looks at the store as it is: a delayed write
  // shows up only after a sleep or a further call has applied it.
  if (it == store_.end() || it->second.is_string) return std::nullopt;
  return it->second.bytes;
}

void SimulatedHal::add_device(const SimulatedDevice& d) {
  {
    // Held just for the id list. The set_ helpers used below lock the mutex themselves, and it is
    // not recursive, so it must be free again before they run.
    std::lock_guard lock(mutex_);
    device_ids_.push_back(d.id);
  }
  std::vector<std::uint32_t> ids;
  {
    std::lock_guard lock(mutex_);
    ids = device_ids_;
  }
  // The whole list is published again with the new id at the end, so devices appear in the order
  // they were added.
  set_array(kSystemObject, global(Selector::Devices), ids);
  // Fields left unset store nothing, so reading them later answers kErrUnknownProperty, as for a
  // device that lacks the property.
  if (d.uid) set_string(d.id, global(Selector::DeviceUid), *d.uid);
  if (d.name) set_string(d.id, global(Selector::Name), *d.name);
  if (d.output_buffers) set_property(d.id, output(Selector::StreamConfiguration), buffer_list_bytes(*d.output_buffers));
  if (d.rate_ranges) set_array(d.id, global(Selector::AvailableNominalSampleRates), *d.rate_ranges);
  // Unlike the optional fields, the stream list is always stored; a device without a stream gets
  // an empty one.
  set_array(d.id, output(Selector::Streams),
            d.stream ? std::vector<std::uint32_t>{*d.stream} : std::vector<std::uint32_t>{});
  if (d.stream) {
    // Stream properties belong to the stream's own object id, not to the device.
    set_array(*d.stream, global(Selector::AvailablePhysicalFormats), d.physical_formats);
    if (d.physical_format) set_value(*d.stream, global(Selector::PhysicalFormat), *d.physical_format);
    if (d.virtual_format) set_value(*d.stream, global(Selector::VirtualFormat), *d.virtual_format);
    if (d.physical_sets_virtual) {
      std::lock_guard lock(mutex_);
      // From now on a write to the physical format also replaces the virtual one. The two seeded
      // values above are unaffected, since links are followed only by store_locked.
      links_[Key{*d.stream, global(Selector::PhysicalFormat)}] = Key{*d.stream, global(Selector::VirtualFormat)};
    }
  }
  if (d.transport) set_value(d.id, global(Selector::TransportType), *d.transport);
  // The two elements are stored independently, so a device can offer volume on element 0, on
  // element 1, on both or on neither.
  if (d.volume_element0) set_value(d.id, output(Selector::VolumeScalar, 0), 1.0f);
  if (d.volume_element1) set_value(d.id, output(Selector::VolumeScalar, 1), 1.0f);
  if (d.hog_owner) set_value(d.id, global(Selector::HogMode), *d.hog_owner);
  if (d.nominal_rate) set_value(d.id, global(Selector::NominalSampleRate), *d.nominal_rate);
  if (d.mixing) set_value(d.id, global(Selector::SupportsMixing), *d.mixing);
  if (d.buffer_frames) set_value(d.id, global(Selector::BufferFrameSize), *d.buffer_frames);
}

void SimulatedHal::set_default_output(std::optional<ObjectId> device) {
  if (device) {
    set_value(kSystemObject, global(Selector::DefaultOutputDevice), *device);
  } else {
    // Having no default device is shown by a missing property, not by a stored id of 0.
    remove_property(kSystemObject, global(Selector::DefaultOutputDevice));
  }
}

// --- scripting ----------------------------------------------------------------

void SimulatedHal::fail(ObjectId object, const PropertyAddress& address, CallKind kind, Status status,
                        std::set<unsigned> calls) {
  std::lock_guard lock(mutex_);
  // Replaces any earlier rule for the same object, address and kind. Call numbers start at 1, and
  // an empty set fails all calls: {2} lets the first call through, fails the second and passes the
  // third. Calls made before the rule was set have already been counted.
  fail_rules_[CallKey{object, address, kind}] = FailRule{status, std::move(calls)};
}

void SimulatedHal::fail_call(CallKind kind, ObjectId device, Status status, std::set<unsigned> calls) {
  // I/O calls carry no property address, so they are keyed with an empty one, the same that
  // begin_call receives from them.
  fail(device, PropertyAddress{}, kind, status, std::move(calls));
}

void SimulatedHal::script_reads(ObjectId object, const PropertyAddress& address,
                                std::vector<std::vector<std::uint8_t>> values) {
  std::lock_guard lock(mutex_);
  // Reads take these values from the front, one per read; once they run out, the stored value
  // answers again.
  scripted_reads_[Key{object, address}] = std::move(values);
}

void SimulatedHal::override_size(ObjectId object, const PropertyAddress& address, std::uint32_t size) {
  std::lock_guard lock(mutex_);
  // Affects only the size query, so the announced size can differ from what a read delivers. It
  // answers even where no property is stored.
  size_overrides_[Key{object, address}] = size;
}

void SimulatedHal::limit_returned_bytes(ObjectId object, const PropertyAddress& address, std::uint32_t bytes) {
  std::lock_guard lock(mutex_);
  // Makes reads come up short without changing the stored bytes.
  return_limits_[Key{object, address}] = bytes;
}

void SimulatedHal::set_write_effect(ObjectId object, const PropertyAddress& address, WriteEffect effect) {
  std::lock_guard lock(mutex_);
  write_effects_[Key{object, address}] = effect;
}

void SimulatedHal::set_write_delay(ObjectId object, const PropertyAddress& address, std::uint64_t nanos) {
  std::lock_guard lock(mutex_);
  // Counted on the simulated clock from the moment of the write. A delay of 0 stores at once, and
  // an Ignore effect takes precedence over any delay.
  write_delays_[Key{object, address}] = nanos;
}

void SimulatedHal::set_process_id(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  pid_ = pid;
}

// --- logs ---------------------------------------------------------------------

std::vector<SimulatedCall> SimulatedHal::calls() const {
  std::lock_guard lock(mutex_);
  // The log is copied under the lock, so the caller's snapshot stays unchanged while other threads
  // go on making calls.
  return calls_;
}

std::vector<SimulatedWrite> SimulatedHal::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::vector<SimulatedWrite> SimulatedHal::writes_of(Selector selector) const {
  std::lock_guard lock(mutex_);
  std::vector<SimulatedWrite> out;
  // Refused and ignored writes are in the log too, so callers that care must look at the recorded
  // status.
  for (const auto& w : writes_) {
    if (w.address.selector == selector) out.push_back(w);
  }
  return out;
}

void SimulatedHal::clear_logs() {
  std::lock_guard lock(mutex_);
  // Only the logs are emptied. The call counts used by failure rules go on, so call numbers do not
  // start again at 1.
  calls_.clear();
  writes_.clear();
}

std::uint64_t SimulatedHal::slept_nanos() const {
  std::lock_guard lock(mutex_);
  return slept_;
}

unsigned SimulatedHal::sleep_count() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

// --- internals ------------------------------------------------------------------

Status SimulatedHal::begin_call(CallKind kind, ObjectId object, const PropertyAddress& address) {
  // The caller must hold the mutex. Due writes go in first, so the call sees the state that
  // belongs to the current simulated time.
  apply_due_writes();
  CallKey key{object, address, kind};
  // Counted before the rule is checked, so failed calls use up a number as well.
  unsigned n = ++call_counts_[key];
  auto rule = fail_rules_.find(key);
  if (rule != fail_rules_.end() && (rule->second.calls.empty() || rule->second.calls.count(n) != 0)) {
    return rule->second.status;
  }
  return kNoError;
}

void SimulatedHal::log_call(CallKind kind, ObjectId object, const PropertyAddress& address, Status status) {
  // Also needs the mutex held. Failed calls are logged with the status they returned.
  calls_.push_back(SimulatedCall{kind, object, address, status});
}

void SimulatedHal::apply_due_writes() {
  // Writes not yet due move to the front and due ones to the back, both in the order they were
  // made, so of two due writes to one property the later one wins. At time 100, entries due at 50,
  // 200 and 80 leave 200 pending and apply 50, then 80. A write due exactly now is applied.
  auto due = std::stable_partition(pending_.begin(), pending_.end(),
                                   [&](const PendingWrite& p) { return p.due > now_; });
  std::vector<PendingWrite> ready(std::make_move_iterator(due), std::make_move_iterator(pending_.end()));
  pending_.erase(due, pending_.end());
  for (auto& p : ready) store_locked(p.key, std::move(p.bytes));
}

// Requires the mutex. Shared by immediate and delayed writes, so a linked property changes at the
// same moment as its source.
void SimulatedHal::store_locked(const Key& key, std::vector<std::uint8_t> bytes) {
  auto link = links_.find(key);
  if (link != links_.end()) {
    // Only one step is followed: a link starting at the linked property is not looked up.
    Entry& linked = store_[link->second];
    linked.is_string = false;
    // Copied here because the bytes are moved into the written entry below.
    linked.bytes = bytes;
  }
  Entry& entry = store_[key];
  entry.is_string = false;
  entry.bytes = std::move(bytes);
}

// --- Hal: properties --------------------------------------------------------------

Status SimulatedHal::get_property_data_size(ObjectId object, const PropertyAddress& address, std::uint32_t& size) {
  std::lock_guard lock(mutex_);
  Status status = begin_call(CallKind::GetSize, object, address);
  Key key{object, address};
  if (status == kNoError) {
    auto entry = store_.find(key);
    auto override = size_overrides_.find(key);
    // An override beats the store and is checked before the property is known to exist.
    if (override != size_overrides_.end()) {
      size = override->second;
    } else if (entry == store_.end()) {
      status = kErrUnknownProperty;
    } else if (entry->second.is_string) {
      // A string is handed out as a reference, so its size is that of a pointer and not the length
      // of the text.
      size = sizeof(void*);
    } else {
      size = static_cast<std::uint32_t>(entry->second.bytes.size());
    }
  }
  // Reached on success and failure alike, so the log keeps the full order of calls.
  log_call(CallKind::GetSize, object, address, status);
  return status;
}

Status SimulatedHal::get_property_data(ObjectId object, const PropertyAddress& address, std::uint32_t& io_size,
                                       void* data) {
  std::lock_guard lock(mutex_);
  Status status = begin_call(CallKind::GetData, object, address);
  Key key{object, address};
  if (status == kNoError) {
    std::vector<std::uint8_t> bytes;
    auto script = scripted_reads_.find(key);
    auto entry = store_.find(key);
    // Scripted values come before the store, so a read can succeed for a property that was never
    // set. A read failed by a rule does not use one up.
    if (script != scripted_reads_.end() && !script->second.empty()) {
      bytes = std::move(script->second.front());
      script->second.erase(script->second.begin());
    } else if (entry == store_.end()) {
      status = kErrUnknownProperty;
    } else if (entry->second.is_string) {
      // Strings have to be fetched through get_string_property; copying raw bytes would give the
      // caller no usable reference.
      status = kErrBadPropertySize;
    } else {
      bytes = entry->second.bytes;
    }
    if (status == kNoError) {
      // The smallest of the caller's room, the value and any limit wins. With room for 64 bytes,
      // 40 stored and a limit of 16, 16 are copied and io_size becomes 16. On failure neither
      // io_size nor data is touched.
      std::size_t n = std::min<std::size_t>(io_size, bytes.size());
      auto limit = return_limits_.find(key);
      if (limit != return_limits_.end()) n = std::min<std::size_t>(n, limit->second);
      // memcpy must not be given null pointers even for 0 bytes, and an empty vector may have one.
      if (n > 0) std::memcpy(data, bytes.data(), n);
      io_size = static_cast<std::uint32_t>(n);
    }
  }
  log_call(CallKind::GetData, object, address, status);
  return status;
}

Status SimulatedHal::get_string_property(ObjectId object, const PropertyAddress& address, StringRef& out) {
  std::lock_guard lock(mutex_);
  Status status = begin_call(CallKind::GetString, object, address);
  if (status == kNoError) {
    auto entry = store_.find(Key{object, address});
    if (entry == store_.end()) {
      status = kErrUnknownProperty;
    } else if (!entry->second.is_string) {
      status = kErrBadPropertySize;
    } else {
      // Written only on success; otherwise the caller's reference keeps its old value.
      out = entry->second.text;
    }
  }
  log_call(CallKind::GetString, object, address, status);
  return status;
}

Status SimulatedHal::set_property_data(ObjectId object, const PropertyAddress& address, std::uint32_t size,
                                       const void* data) {
  std::lock_guard lock(mutex_);
  Status status = begin_call(CallKind::Set, object, address);
  Key key{object, address};
  // Taken before the checks, so that a refused write still shows in the log what was attempted.
  std::vector<std::uint8_t> bytes(size);
  if (size > 0) std::memcpy(bytes.data(), data, size);
  // A write can change a property but not create one.
  if (status == kNoError && store_.find(key) == store_.end()) status = kErrUnknownProperty;
  if (status == kNoError) {
    auto effect = write_effects_.find(key);
    auto delay = write_delays_.find(key);
    // The caller gets kNoError while the value stays as it was, so the change can be noticed only
    // by reading back.
    if (effect != write_effects_.end() && effect->second == WriteEffect::Ignore) {
      // accepted, nothing changes
    } else if (delay != write_delays_.end() && delay->second > 0) {
      // Success is returned straight away, but reads give the old value until the clock reaches
      // the due time.
      pending_.push_back(PendingWrite{now_ + delay->second, key, bytes});
    } else {
      // Passes a copy, since the log entry below takes the bytes themselves.
      store_locked(key, bytes);
    }
  }
  writes_.push_back(SimulatedWrite{object, address, std::move(bytes), status});
  log_call(CallKind::Set, object, address, status);
  return status;
}

// --- Hal: I/O ------------------------------------------------------------------------

Status SimulatedHal::create_io_proc_id(ObjectId device, IoProc proc, void* context, IoProcId& out) {
  std::lock_guard lock(mutex_);
  Status status = begin_call(CallKind::CreateIoProc, device, PropertyAddress{});
  if (status == kNoError && proc == nullptr) status = kErrIllegalOperation;
  if (status == kNoError) {
    // Ids only count up and are not reused, so an id kept after its procedure was destroyed finds
    // nothing.
    IoProcId id = next_proc_++;
    IoProcRecord& record = procs_[id];
    record.device = device;
    record.proc = proc;
    record.context = context;
    out = id;
  }
  log_call(CallKind::CreateIoProc, device, PropertyAddress{}, status);
  return status;
}

Status SimulatedHal::start_device(ObjectId device, IoProcId id) {
  std::lock_guard lock(mutex_);
  Status status = begin_call(CallKind::StartDevice, device, PropertyAddress{});
  auto it = procs_.find(id);
  // An id is valid only together with the device it was created for. Passing this check also means
  // the iterator can be used below.
  if (status == kNoError && (it == procs_.end() || it->second.device != device)) status = kErrIllegalOperation;
  // Starting a procedure that already runs succeeds and changes nothing, so it never gets a second
  // thread.
  if (status == kNoError && !it->second.started) {
    it->second.started = true;
    auto config = io_threads_.find(device);
    // The thread settings are looked up only at this point, so use_io_thread must come before the
    // start. Without settings the procedure waits for tick.
    if (config != io_threads_.end()) {
      // Shared by record and thread, so the thread can be told to end without holding the mutex.
      auto run = std::make_shared<std::atomic<bool>>(true);
      it->second.thread_run = run;
      // The new thread first asks for the mutex held here, so it cannot run before its record is
      // complete. It gets its own copy of the settings, which later changes do not reach.
      it->second.thread = std::thread([this, device, id, run, cfg = config->second] {
        run_io_thread(device, id, run, cfg);
      });
    }
  }
  log_call(CallKind::StartDevice, device, PropertyAddress{}, status);
  return status;
}

// Expects the lock held and returns with it held, but lets go in between, so the caller must not
// use its iterator afterwards. It must not be reached from inside the procedure being halted,
// because it waits for that very call to end.
void SimulatedHal::halt_proc(std::unique_lock<std::mutex>& lock, std::map<IoProcId, IoProcRecord>::iterator it,
                             IoProcId id) {
  // Cleared before unlocking, so a tick that begins during the wait no longer picks this
  // procedure.
  it->second.started = false;
  std::thread thread;
  if (it->second.thread_run) it->second.thread_run->store(false);
  // Moved out while the record is certain to exist, as another thread may change the map once the
  // lock is free.
  if (it->second.thread.joinable()) thread = std::move(it->second.thread);
  lock.unlock();
  if (thread.joinable()) thread.join();
  lock.lock();
  // Waits for tick calls already under way. The record is looked up again by id, and one that has
  // gone meanwhile counts as finished.
  idle_.wait(lock, [&] {
    auto rec = procs_.find(id);
    return rec == procs_.end() || rec->second.in_flight == 0;
  });
}

Status SimulatedHal::stop_device(ObjectId device, IoProcId id) {
  std::unique_lock lock(mutex_);
  Status status = begin_call(CallKind::StopDevice, device, PropertyAddress{});
  auto it = procs_.find(id);
  if (status == kNoError && (it == procs_.end() || it->second.device != device)) status = kErrIllegalOperation;
  // Logged before the wait, so the entry comes ahead of calls made by other threads while this one
  // is blocked.
  log_call(CallKind::StopDevice, device, PropertyAddress{}, status);
  // A scripted failure leaves the procedure running, as does a wrong id or device.
  if (status != kNoError) return status;
  halt_proc(lock, it, id);
  return kNoError;
}

Status SimulatedHal::destroy_io_proc_id(ObjectId device, IoProcId id) {
  std::unique_lock lock(mutex_);
  Status status = begin_call(CallKind::DestroyIoProc, device, PropertyAddress{});
  auto it = procs_.find(id);
  if (status == kNoError && (it == procs_.end() || it->second.device != device)) status = kErrIllegalOperation;
  log_call(CallKind::DestroyIoProc, device, PropertyAddress{}, status);
  if (status != kNoError) return status;
  // Destroying a running procedure stops it first, so its context is free afterwards.
  halt_proc(lock, it, id);
  // Erased by id, because the iterator may be stale after halt_proc gave up the lock.
  procs_.erase(id);
  return kNoError;
}

std::size_t SimulatedHal::live_io_procs() const {
  std::lock_guard lock(mutex_);
  // Counts procedures created and not yet destroyed, started or not, so a value above 0 after
  // teardown shows one left behind.
  return procs_.size();
}

std::size_t SimulatedHal::running_io_procs() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(procs_.begin(), procs_.end(), [](const auto& p) { return p.second.started; }));
}

namespace {

// Keeps the bytes and the buffer descriptions that point into them together. A copy would still
// point into the original's storage, so a set has to be used in place.
struct BufferSet {
  std::vector<std::vector<std::uint8_t>> storage;
  std::vector<Buffer> buffers;

  explicit BufferSet(const std::vector<SimulatedBuffer>& shapes) {
    storage.reserve(shapes.size());
    // All storage is built before any pointer into it is taken.
    for (const auto& shape : shapes) storage.emplace_back(shape.bytes, shape.fill);
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      Buffer b;
      b.number_channels = shapes[i].channels;
      b.data_byte_size = shapes[i].bytes;
      // A null_data shape keeps its size but gets no memory, which shows how a procedure treats a
      // buffer without data.
      b.data = shapes[i].null_data ? nullptr : storage[i].data();
      buffers.push_back(b);
    }
  }
  void refill(const std::vector<SimulatedBuffer>& shapes) {
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      std::fill(storage[i].begin(), storage[i].end(), shapes[i].fill);
      // The procedure may have changed sizes or channel counts during its call, so they are
      // restored along with the fill bytes. The shapes must be those the set was built from.
      buffers[i].data_byte_size = shapes[i].bytes;
      buffers[i].number_channels = shapes[i].channels;
    }
  }
  // Borrows the descriptions without owning them, so the set must outlive the call it is passed
  // to. With no buffers the pointer is null and the count 0.
  OutputBuffers view() { return OutputBuffers{buffers.empty() ? nullptr : buffers.data(), static_cast<std::uint32_t>(buffers.size())}; }
};

}  // namespace

std::vector<std::vector<std::uint8_t>> SimulatedHal::tick(ObjectId device, const std::vector<SimulatedBuffer>& shapes) {
  std::vector<std::tuple<IoProcId, IoProc, void*>> running;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, record] : procs_) {
      // Procedures with a thread of their own are left out; otherwise two threads could be inside
      // the same one at once.
      if (record.device == device && record.started && !record.thread_run) {
        // Marks the call as under way while the lock is still held, so stop and destroy wait for
        // it and its context stays valid.
        ++record.in_flight;
        running.emplace_back(id, record.proc, record.context);
      }
    }
  }
  std::vector<std::vector<std::uint8_t>> result;
  for (auto& [id, proc, context] : running) {
    BufferSet set(shapes);
    // Called without the mutex, so the procedure can itself use this object.
    proc(device, set.view(), context);
    // Overwritten on each pass: the caller gets the bytes left by the last procedure, or nothing
    // if none ran.
    result = set.storage;
    std::lock_guard lock(mutex_);
    // The record still exists, since destroying it waits for this count to reach 0.
    --procs_[id].in_flight;
  }
  idle_.notify_all();
  return result;
}

void SimulatedHal::use_io_thread(ObjectId device, std::vector<SimulatedBuffer> shapes, std::uint64_t period_nanos) {
  std::lock_guard lock(mutex_);
  // Applies from the next start_device on; a thread already running keeps its old shapes and
  // period.
  io_threads_[device] = IoThreadConfig{std::move(shapes), period_nanos};
}

std::uint64_t SimulatedHal::io_thread_calls(ObjectId device) const {
  std::lock_guard lock(mutex_);
  auto it = io_thread_calls_.find(device);
  // The count belongs to the device, not to one procedure, and carries on when a procedure is
  // stopped and started again.
  return it == io_thread_calls_.end() ? 0 : it->second;
}

void SimulatedHal::run_io_thread(ObjectId device, IoProcId id, std::shared_ptr<std::atomic<bool>> run,
                                 IoThreadConfig config) {
  IoProc proc = nullptr;
  void* context = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = procs_.find(id);
    if (it == procs_.end()) return;
    // Read once and used without the lock from then on. That holds because the thread is joined
    // before its record is erased.
    proc = it->second.proc;
    context = it->second.context;
  }
  // One set serves the whole run, so the procedure sees the same buffer addresses on each call.
  BufferSet set(config.shapes);
  while (run->load()) {
    set.refill(config.shapes);
    proc(device, set.view(), context);
    {
      std::lock_guard lock(mutex_);
      // Counted after the procedure returns, so the number covers finished calls only.
      ++io_thread_calls_[device];
    }
    // This is real time, not the simulated clock. The pause comes on top of the procedure's own
    // run time, and stopping may have to wait for it to pass.
    std::this_thread::sleep_for(std::chrono::nanoseconds(config.period_nanos));
  }
}

// --- Hal: process and clock --------------------------------------------------------------

std::int32_t SimulatedHal::process_id() {
  std::lock_guard lock(mutex_);
  return pid_;
}

std::uint64_t SimulatedHal::monotonic_nanos() {
  std::lock_guard lock(mutex_);
  // Starts from the initial value of now_ and advances only in sleep_nanos, so timeouts measured
  // with it do not depend on how fast the machine is.
  return now_;
}

void SimulatedHal::sleep_nanos(std::uint64_t nanos) {
  std::lock_guard lock(mutex_);
  // Returns at once and only moves the clock. A write delayed by 50 ms is still pending after two
  // sleeps of 20 ms and is applied by the third, at 60 ms.
  now_ += nanos;
  slept_ += nanos;
  ++sleeps_;
  apply_due_writes();
}

}  // namespace corvane::audio::hal

// An in-memory HAL that stands in for the hardware in tests.
//
// It keeps a property store (byte images and strings per object and address),
// lets a test script failures per property and per call number, sequences of
// values for successive reads, short reads, writes that are ignored or take
// effect only after some (virtual) time, and it logs every call and every
// write. Its clock is virtual: sleeping advances it at once, so waits with a
// time-out run instantly and deterministically.
//
// Started I/O procedures are called either by `tick` on the caller's thread or
// by an I/O thread of the simulator (`use_io_thread`). `stop_device` returns
// only when no call of the procedure is in flight.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "backend/hal.h"

namespace corvane::audio::hal {

enum class CallKind {
  GetSize,
  GetData,
  GetString,
  Set,
  CreateIoProc,
  StartDevice,
  StopDevice,
  DestroyIoProc,
};

const char* call_kind_name(CallKind kind) noexcept;

struct SimulatedCall {
  CallKind kind{};
  ObjectId object = kUnknownObject;
  PropertyAddress address;  // zero selector for calls that are not property calls
  Status status = kNoError;
};

struct SimulatedWrite {
  ObjectId object = kUnknownObject;
  PropertyAddress address;
  std::vector<std::uint8_t> bytes;
  Status status = kNoError;

  template <class T>
  std::optional<T> as() const {
    static_assert(std::is_trivially_copyable_v<T>);
    if (bytes.size() != sizeof(T)) return std::nullopt;
    T value;
    std::memcpy(&value, bytes.data(), sizeof(T));
    return value;
  }
};

// What a successful write does to the store.
enum class WriteEffect {
  Store,   // the value is stored (after the write delay, if one is set)
  Ignore,  // the call succeeds but nothing changes
};

// A device described in one place; add_device turns it into properties. An
// absent optional leaves the property out, so reading it fails.
struct SimulatedDevice {
  ObjectId id = 0;
  std::optional<std::string> uid;
  std::optional<std::string> name;
  std::optional<std::vector<std::uint32_t>> output_buffers = std::vector<std::uint32_t>{2};  // 'slay'
  std::optional<std::vector<ValueRange>> rate_ranges =
      std::vector<ValueRange>{{44100, 44100}, {48000, 48000}};                             // 'nsr#'
  std::optional<ObjectId> stream;                                                           // 'stm#'
  std::vector<StreamRangedDescription> physical_formats;                                    // stream 'pfta'
  std::optional<StreamBasicDescription> physical_format;                                    // stream 'pft '
  std::optional<StreamBasicDescription> virtual_format;                                     // stream 'sfmt'
  std::optional<std::uint32_t> transport = kTransportBuiltIn;                               // 'tran'
  bool volume_element0 = true;                                                              // 'volm' output 0
  bool volume_element1 = false;                                                             // 'volm' output 1
  std::optional<std::int32_t> hog_owner = -1;                                               // 'oink'
  std::optional<double> nominal_rate = 44100.0;                                             // 'nsrt'
  std::optional<std::uint32_t> mixing = 1;                                                  // 'mix?'
  std::optional<std::uint32_t> buffer_frames = 512;                                         // 'fsiz'
  // A stored write of the physical format also becomes the virtual format, as
  // a device in hog mode does.
  bool physical_sets_virtual = true;
};

// Shapes of the output buffers handed to an I/O procedure.
struct SimulatedBuffer {
  std::uint32_t channels = 2;
  std::uint32_t bytes = 0;
  bool null_data = false;
  std::uint8_t fill = 0xEE;  // what the buffer holds before the call
};

class SimulatedHal final : public Hal {
 public:
  static constexpr std::int32_t kDefaultProcessId = 4242;

  SimulatedHal();
  ~SimulatedHal() override;

  // --- the store ---
  void set_property(ObjectId object, const PropertyAddress& address, std::vector<std::uint8_t> bytes);
  template <class T>
  void set_value(ObjectId object, const PropertyAddress& address, const T& value) {
    set_property(object, address, to_bytes(value));
  }
  template <class T>
  void set_array(ObjectId object, const PropertyAddress& address, const std::vector<T>& values) {
    set_property(object, address, array_to_bytes(values));
  }
  void set_string(ObjectId object, const PropertyAddress& address, StringRef text);
  void remove_property(ObjectId object, const PropertyAddress& address);
  std::optional<std::vector<std::uint8_t>> property(ObjectId object, const PropertyAddress& address) const;
  template <class T>
  std::optional<T> value(ObjectId object, const PropertyAddress& address) const {
    auto bytes = property(object, address);
    if (!bytes || bytes->size() != sizeof(T)) return std::nullopt;
    T out;
    std::memcpy(&out, bytes->data(), sizeof(T));
    return out;
  }

  void add_device(const SimulatedDevice& device);  // appends the id to the system's 'dev#'
  void set_default_output(std::optional<ObjectId> device);

  // --- scripting ---
  // Fails the given kind of call on a property; calls holds 1-based call
  // numbers (counted per object, address and kind), empty for every call.
  void fail(ObjectId object, const PropertyAddress& address, CallKind kind, Status status,
            std::set<unsigned> calls = {});
  // The same for calls that are not property calls (create, start, stop, destroy).
  void fail_call(CallKind kind, ObjectId device, Status status, std::set<unsigned> calls = {});
  // Successive data reads return these values in turn, then the store again.
  void script_reads(ObjectId object, const PropertyAddress& address, std::vector<std::vector<std::uint8_t>> values);
  template <class T>
  void script_values(ObjectId object, const PropertyAddress& address, const std::vector<T>& values) {
    std::vector<std::vector<std::uint8_t>> images;
    for (const T& v : values) images.push_back(to_bytes(v));
    script_reads(object, address, std::move(images));
  }
  // The size query reports this many bytes whatever the store holds.
  void override_size(ObjectId object, const PropertyAddress& address, std::uint32_t size);
  // Data reads return at most this many bytes.
  void limit_returned_bytes(ObjectId object, const PropertyAddress& address, std::uint32_t bytes);
  void set_write_effect(ObjectId object, const PropertyAddress& address, WriteEffect effect);
  // A stored write becomes visible only once the clock has moved this far.
  void set_write_delay(ObjectId object, const PropertyAddress& address, std::uint64_t nanos);
  void set_process_id(std::int32_t pid);

  // --- logs ---
  std::vector<SimulatedCall> calls() const;
  std::vector<SimulatedWrite> writes() const;
  std::vector<SimulatedWrite> writes_of(Selector selector) const;
  void clear_logs();

  // --- the clock ---
  std::uint64_t slept_nanos() const;
  unsigned sleep_count() const;

  // --- I/O ---
  // Number of I/O procedures created and not destroyed, and of those started.
  std::size_t live_io_procs() const;
  std::size_t running_io_procs() const;
  // Calls every started I/O procedure of the device once with fresh buffers of
  // these shapes; returns the buffers' bytes afterwards (of the last procedure
  // called, empty when none is running).
  std::vector<std::vector<std::uint8_t>> tick(ObjectId device, const std::vector<SimulatedBuffer>& shapes);
  // From now on, starting a procedure on this device starts a thread that
  // calls it with these buffers about every period until it is stopped.
  void use_io_thread(ObjectId device, std::vector<SimulatedBuffer> shapes, std::uint64_t period_nanos = 1'000'000);
  // Calls made by the I/O threads of the device so far.
  std::uint64_t io_thread_calls(ObjectId device) const;

  // --- Hal ---
  Status get_property_data_size(ObjectId object, const PropertyAddress& address, std::uint32_t& size) override;
  Status get_property_data(ObjectId object, const PropertyAddress& address, std::uint32_t& io_size,
                           void* data) override;
  Status get_string_property(ObjectId object, const PropertyAddress& address, StringRef& out) override;
  Status set_property_data(ObjectId object, const PropertyAddress& address, std::uint32_t size,
                           const void* data) override;
  Status create_io_proc_id(ObjectId device, IoProc proc, void* context, IoProcId& out) override;
  Status start_device(ObjectId device, IoProcId proc) override;
  Status stop_device(ObjectId device, IoProcId proc) override;
  Status destroy_io_proc_id(ObjectId device, IoProcId proc) override;
  std::int32_t process_id() override;
  std::uint64_t monotonic_nanos() override;
  void sleep_nanos(std::uint64_t nanos) override;

 private:
  using Key = std::tuple<ObjectId, PropertyAddress>;
  using CallKey = std::tuple<ObjectId, PropertyAddress, CallKind>;

  struct Entry {
    bool is_string = false;
    std::vector<std::uint8_t> bytes;
    StringRef text;
  };
  struct FailRule {
    Status status = kNoError;
    std::set<unsigned> calls;
  };
  struct PendingWrite {
    std::uint64_t due = 0;
    Key key;
    std::vector<std::uint8_t> bytes;
  };
  struct IoProcRecord {
    ObjectId device = kUnknownObject;
    IoProc proc = nullptr;
    void* context = nullptr;
    bool started = false;
    unsigned in_flight = 0;
    std::shared_ptr<std::atomic<bool>> thread_run;
    std::thread thread;
  };
  struct IoThreadConfig {
    std::vector<SimulatedBuffer> shapes;
    std::uint64_t period_nanos = 1'000'000;
  };

  // All with mutex_ held.
  Status begin_call(CallKind kind, ObjectId object, const PropertyAddress& address);
  void log_call(CallKind kind, ObjectId object, const PropertyAddress& address, Status status);
  void apply_due_writes();
  void store_locked(const Key& key, std::vector<std::uint8_t> bytes);
  // Marks the procedure stopped, joins its thread and waits (the lock released
  // meanwhile) until no call into it is in flight.
  void halt_proc(std::unique_lock<std::mutex>& lock, std::map<IoProcId, IoProcRecord>::iterator it, IoProcId id);
  void run_io_thread(ObjectId device, IoProcId id, std::shared_ptr<std::atomic<bool>> run, IoThreadConfig config);

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::map<Key, Entry> store_;
  std::map<CallKey, FailRule> fail_rules_;
  std::map<CallKey, unsigned> call_counts_;
  std::map<Key, std::vector<std::vector<std::uint8_t>>> scripted_reads_;
  std::map<Key, std::uint32_t> size_overrides_;
  std::map<Key, std::uint32_t> return_limits_;
  std::map<Key, WriteEffect> write_effects_;
  std::map<Key, std::uint64_t> write_delays_;
  std::map<Key, Key> links_;
  std::vector<PendingWrite> pending_;
  std::vector<SimulatedCall> calls_;
  std::vector<SimulatedWrite> writes_;
  std::vector<ObjectId> device_ids_;
  std::int32_t pid_ = kDefaultProcessId;
  std::uint64_t now_ = 1'000'000'000;
  std::uint64_t slept_ = 0;
  unsigned sleeps_ = 0;
  IoProcId next_proc_ = 1;
  std::map<IoProcId, IoProcRecord> procs_;
  std::map<ObjectId, IoThreadConfig> io_threads_;
  std::map<ObjectId, std::uint64_t> io_thread_calls_;
};

}  // namespace corvane::audio::hal

// sd-bus driven by the loop: the bus socket (a duplicate, so Asio owns what it watches) is waited
// on for what sd_bus_get_events asks, a timer for sd_bus_get_timeout, and every wake-up runs
// sd_bus_process until it has nothing left. Replies and signals are handled inside it; the
// callbacks of our users run afterwards, as handlers of their own on the loop.
#include "components/dbus/linux/dbus_connection.hpp"

#include "engine/async/completion.hpp"
#include "engine/async/loop.hpp"
#include "engine/async/spawn.hpp"

#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <poll.h>
#include <unistd.h>

namespace vz::dbus {
namespace {

constexpr const char* kNoReply = "org.freedesktop.DBus.Error.NoReply";
constexpr const char* kNoServer = "org.freedesktop.DBus.Error.NoServer";
constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// sd-bus returns failures as negative errno values, so the sign is turned before the lookup:
// -ENOENT (-2) yields the system's text for error 2.
[[noreturn]] void fail(const char* name, const std::string& what, int negativeErrno) {
  throw BusError(name, what + ": " + std::strerror(-negativeErrno));
}

// Passes zero and positive results. Callers for whom zero means "end reached" test for it
// themselves afterwards.
void check(int r, const std::string& what) {
  if (r < 0) fail(kInvalidArgs, what, r);
}

// Owns one reference to a message and drops it on every way out, exceptions included; unref
// accepts null, so a message that was never created is fine. Do not copy it: two copies would drop
// the same reference twice.
struct MessageRef {
  sd_bus_message* m = nullptr;
  ~MessageRef() { sd_bus_message_unref(m); }
};

std::string defaultSystemBusAddress() {
  const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  // A variable that is set but empty counts as not set.
  return env != nullptr && *env != '\0' ? std::string(env)
                                        : std::string("unix:path=/run/dbus/system_bus_socket");
}

// ---- reading what the bus sent ----

Value readOne(sd_bus_message* m);

// Reads one non-container value and advances the message's cursor. sd-bus writes through the
// pointer in the C type that belongs to the type code, so the union member read below must match
// it; a boolean arrives as an int, not as a bool.
Value readBasic(sd_bus_message* m, char type) {
  union {
    uint8_t y;
    int b;
    int16_t n;
    uint16_t q;
    int32_t i;
    uint32_t u;
    int64_t x;
    uint64_t t;
    double d;
    const char* s;
    int h;
  } v{};
  check(sd_bus_message_read_basic(m, type, &v), "cannot read a value of the message");
  switch (type) {
    case 'y': return v.y;
    case 'b': return v.b != 0;
    case 'n': return v.n;
    case 'q': return v.q;
    case 'i': return v.i;
    case 'u': return v.u;
    case 'x': return v.x;
    case 't': return v.t;
    case 'd': return v.d;
    case 's':
    case 'o':
    // The pointer refers to memory of the message, so the text is copied before the message goes
    // away.
    case 'g': return std::string(v.s != nullptr ? v.s : "");
    default: return nullptr;  // 'h': descriptors are not passed on
  }
}

// Map keys in a Value are texts while D-Bus also allows numbers as keys: the integer key 5 becomes
// "5".
std::string keyText(const Value& key) { return key.is_string() ? key.get<std::string>() : key.dump(); }

// Reads one container, recursing through readOne for what is inside. `contents` is the signature
// of the inside, for example "s" for an array of texts or "{sv}" for a dictionary with variant
// values.
Value readContainer(sd_bus_message* m, char type, const char* contents) {
  std::string inner = contents != nullptr ? contents : "";
  // Byte arrays are fetched in one block and become a binary value, not a list of numbers.
  // sd_bus_message_read_array steps over the whole array, so this branch neither enters nor leaves
  // a container.
  if (type == 'a' && inner == "y") {
    const void* data = nullptr;
    std::size_t size = 0;
    check(sd_bus_message_read_array(m, 'y', &data, &size), "cannot read a byte array");
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return Value::binary(std::vector<std::uint8_t>(bytes, bytes + size));
  }
  check(sd_bus_message_enter_container(m, type, inner.c_str()), "cannot read a container");
  Value out;
  if (type == 'v') {
    // A variant holds exactly one value, which takes the variant's place; its wrapper does not
    // show in the result.
    out = readOne(m);
  } else if (type == 'a' && !inner.empty() && inner[0] == '{') {
    // Created before the loop, so an empty dictionary is still a map and not a list.
    out = Value::object();
    // Strips the braces, since entering an entry takes the bare pair: "{sv}" becomes "sv".
    std::string entry = inner.substr(1, inner.size() - 2);
    while (true) {
      int r = sd_bus_message_enter_container(m, 'e', entry.c_str());
      check(r, "cannot read a dictionary entry");
      // Zero means that no entry is left, which is the normal end of the loop.
      if (r == 0) break;
      // The cursor moves forward only, so the key has to be read in a statement of its own before
      // the value. If a key comes twice, the later value replaces the earlier one.
      Value key = readOne(m);
      out[keyText(key)] = readOne(m);
      check(sd_bus_message_exit_container(m), "cannot read a dictionary entry");
    }
  } else {
    // Structures and other arrays both become lists, so a structure's fields are found by
    // position.
    out = Value::array();
    while (true) {
      char next = 0;
      int r = sd_bus_message_peek_type(m, &next, nullptr);
      check(r, "cannot read a container");
      if (r == 0) break;
      out.push_back(readOne(m));
    }
  }
  // Moves the cursor behind the container, so that the next read sees the value following it.
  check(sd_bus_message_exit_container(m), "cannot read a container");
  return out;
}

Value readOne(sd_bus_message* m) {
  char type = 0;
  const char* contents = nullptr;
  // Peeking leaves the cursor where it is; the function chosen below does the actual reading.
  check(sd_bus_message_peek_type(m, &type, &contents), "cannot read the message");
  if (type == 'a' || type == 'v' || type == 'r' || type == 'e') return readContainer(m, type, contents);
  return readBasic(m, type);
}

// Collects the top-level arguments. The result is a list even for a single argument: a reply with
// just the text "x" gives ["x"], and one without arguments gives an empty list.
Value readAll(sd_bus_message* m) {
  Value out = Value::array();
  while (true) {
    int r = sd_bus_message_peek_type(m, nullptr, nullptr);
    check(r, "cannot read the message");
    if (r == 0) break;
    out.push_back(readOne(m));
  }
  return out;
}

// sd-bus returns null for header fields a message lacks, and a std::string must not be built from
// null.
std::string textOr(const char* text) { return text != nullptr ? text : ""; }

// A match the bus refused only means no signals; sd-bus's default would close the connection.
int onMatchInstalled(sd_bus_message*, void*, sd_bus_error*) { return 0; }

// CLOCK_MONOTONIC is what sd-bus's timeouts and the steady clock both count.
std::chrono::microseconds untilMonotonic(std::uint64_t usec) {
  // sd-bus gives its deadline as an absolute time, while the timer wants the time remaining. With
  // a deadline of 5000000 and a clock at 3 s and 200000000 ns, the current time is 3200000 and the
  // result 1800000 microseconds.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::uint64_t current = static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
  // A deadline already past gives 0, so the timer fires at once; the plain unsigned subtraction
  // would wrap to a huge wait.
  return std::chrono::microseconds(usec > current ? usec - current : 0);
}

}  // namespace

// ---- what we send ----

Arg::Arg(bool value) : signature_("b"), integer_(value ? 1 : 0) {}
// Signed values are kept in integer_ and unsigned ones in unsignedInteger_. ArgWriter picks the
// field by the signature, so the two must agree in each constructor and factory.
Arg::Arg(std::int32_t value) : signature_("i"), integer_(value) {}
Arg::Arg(std::uint32_t value) : signature_("u"), unsignedInteger_(value) {}
Arg::Arg(std::int64_t value) : signature_("x"), integer_(value) {}
Arg::Arg(std::uint64_t value) : signature_("t"), unsignedInteger_(value) {}
Arg::Arg(double value) : signature_("d"), real_(value) {}
Arg::Arg(std::string value) : signature_("s"), text_(std::move(value)) {}
// Without this overload a string literal would become a boolean, because the conversion from
// pointer to bool is preferred over the one to std::string. Null is taken as empty text.
Arg::Arg(const char* value) : signature_("s"), text_(value != nullptr ? value : "") {}

Arg Arg::byte(std::uint8_t value) {
  Arg a;
  a.signature_ = "y";
  a.unsignedInteger_ = value;
  return a;
}
Arg Arg::int16(std::int16_t value) {
  Arg a;
  a.signature_ = "n";
  a.integer_ = value;
  return a;
}
Arg Arg::uint16(std::uint16_t value) {
  Arg a;
  a.signature_ = "q";
  a.unsignedInteger_ = value;
  return a;
}
Arg Arg::objectPath(std::string path) {
  // Goes through the text constructor and then changes the type. The path's syntax is checked when
  // the argument is appended to a message, not here.
  Arg a(std::move(path));
  a.signature_ = "o";
  return a;
}
Arg Arg::signature(std::string signature) {
  Arg a(std::move(signature));
  a.signature_ = "g";
  return a;
}
Arg Arg::variant(Arg inner) {
  Arg a;
  a.signature_ = "v";
  // The single child carries its own signature, which the writer announces as the variant's
  // content.
  a.children_.push_back(std::move(inner));
  return a;
}
Arg Arg::array(std::string elementSignature, std::vector<Arg> items) {
  // The element type is passed separately so that an empty array has a full signature too; items
  // that do not match it are refused before anything is sent.
  for (const auto& item : items) {
    if (item.signature_ != elementSignature) {
      throw BusError(kInvalidArgs, "array item of type " + item.signature_ + " in an array of " + elementSignature);
    }
  }
  Arg a;
  a.signature_ = "a" + elementSignature;
  a.children_ = std::move(items);
  return a;
}
Arg Arg::bytes(std::vector<std::uint8_t> data) {
  Arg a;
  a.signature_ = "ay";
  // The data stays one block and leaves children_ empty; the writer has a branch of its own for
  // this signature.
  a.bytes_ = std::move(data);
  return a;
}
Arg Arg::structure(std::vector<Arg> fields) {
  Arg a;
  a.signature_ = "(";
  // Joins the field signatures: a text and a uint32 give "(su)".
  for (const auto& f : fields) a.signature_ += f.signature_;
  a.signature_ += ")";
  a.children_ = std::move(fields);
  return a;
}
Arg Arg::dictionary(std::string keySignature, std::string valueSignature,
                    std::vector<std::pair<Arg, Arg>> entries) {
  Arg a;
  a.signature_ = "a{" + keySignature + valueSignature + "}";
  for (auto& [key, value] : entries) {
    if (key.signature_ != keySignature || value.signature_ != valueSignature) {
      throw BusError(kInvalidArgs, "dictionary entry does not match " + a.signature_);
    }
    // Keys and values lie alternately in one list, key first; ArgWriter walks it in steps of two
    // and relies on this order.
    a.children_.push_back(std::move(key));
    a.children_.push_back(std::move(value));
  }
  return a;
}
Arg Arg::properties(std::vector<std::pair<std::string, Arg>> entries) {
  std::vector<std::pair<Arg, Arg>> wrapped;
  // Each value is wrapped in a variant, so values of different types fit into one dictionary of
  // type a{sv}.
  for (auto& [key, value] : entries) wrapped.emplace_back(Arg(key), variant(std::move(value)));
  return dictionary("s", "v", std::move(wrapped));
}

// Writes an Arg tree into a message depth first, in the order of the children. If a step fails,
// the exception leaves the message unfinished; Connection::call then drops it and nothing is sent.
struct ArgWriter {
  static void append(sd_bus_message* m, const Arg& a) {
    const std::string& sig = a.signature_;
    char type = sig[0];
    // Brackets whatever `body` appends between opening and closing the container. `contents` is
    // the signature of the inside, without the container's own type code or brackets.
    auto container = [&](char kind, const std::string& contents, auto&& body) {
      check(sd_bus_message_open_container(m, kind, contents.c_str()), "cannot add a container");
      body();
      check(sd_bus_message_close_container(m), "cannot add a container");
    };
    switch (type) {
      case 'b': {
        // sd-bus reads a boolean through a pointer to int, so the address of a one-byte bool would
        // not do.
        int v = a.integer_ != 0;
        check(sd_bus_message_append_basic(m, 'b', &v), "cannot add a boolean");
        return;
      }
      case 'y': {
        auto v = static_cast<std::uint8_t>(a.unsignedInteger_);
        check(sd_bus_message_append_basic(m, 'y', &v), "cannot add a byte");
        return;
      }
      case 'n': {
        // Back to the exact width before the address is taken, since sd-bus reads just two bytes
        // from it. The value fits: the factory accepted an int16.
        auto v = static_cast<std::int16_t>(a.integer_);
        check(sd_bus_message_append_basic(m, 'n', &v), "cannot add an int16");
        return;
      }
      case 'q': {
        auto v = static_cast<std::uint16_t>(a.unsignedInteger_);
        check(sd_bus_message_append_basic(m, 'q', &v), "cannot add a uint16");
        return;
      }
      case 'i': {
        auto v = static_cast<std::int32_t>(a.integer_);
        check(sd_bus_message_append_basic(m, 'i', &v), "cannot add an int32");
        return;
      }
      case 'u': {
        auto v = static_cast<std::uint32_t>(a.unsignedInteger_);
        check(sd_bus_message_append_basic(m, 'u', &v), "cannot add a uint32");
        return;
      }
      case 'x': {
        std::int64_t v = a.integer_;
        check(sd_bus_message_append_basic(m, 'x', &v), "cannot add an int64");
        return;
      }
      case 't': {
        std::uint64_t v = a.unsignedInteger_;
        check(sd_bus_message_append_basic(m, 't', &v), "cannot add a uint64");
        return;
      }
      case 'd': {
        double v = a.real_;
        check(sd_bus_message_append_basic(m, 'd', &v), "cannot add a double");
        return;
      }
      case 's':
      case 'o':
      case 'g':
        check(sd_bus_message_append_basic(m, type, a.text_.c_str()),
              type == 'o' ? "not a valid object path: " + a.text_ : "cannot add a text");
        return;
      case 'v':
        container('v', a.children_[0].signature_, [&] { append(m, a.children_[0]); });
        return;
      case '(':
        // sd-bus calls a structure 'r' and wants its fields without the parentheses: "(su)" is
        // opened with "su".
        container('r', sig.substr(1, sig.size() - 2), [&] {
          for (const auto& field : a.children_) append(m, field);
        });
        return;
      case 'a':
        if (sig == "ay") {
          check(sd_bus_message_append_array(m, 'y', a.bytes_.data(), a.bytes_.size()), "cannot add bytes");
          return;
        }
        container('a', sig.substr(1), [&] {
          if (sig[1] == '{') {
            // Cuts the entry type out of the array's signature: "a{sv}" has five characters, so
            // two are taken from position 2, giving "sv".
            std::string entry = sig.substr(2, sig.size() - 3);
            for (std::size_t i = 0; i + 1 < a.children_.size(); i += 2) {
              container('e', entry, [&] {
                append(m, a.children_[i]);
                append(m, a.children_[i + 1]);
              });
            }
          } else {
            for (const auto& item : a.children_) append(m, item);
          }
        });
        return;
      default:
        throw BusError(kInvalidArgs, "unsupported type " + sig);
    }
  }
};

// ---- the connection ----

struct Connection::PendingCall {
  // Stays null until sd-bus has accepted the call; Forget in Connection::call releases it.
  sd_bus_slot* slot = nullptr;
  Completion<Value> done;

  static int onReply(sd_bus_message* reply, void* self, sd_bus_error*) {
    // `self` is the raw pointer handed to sd_bus_call_async, valid because the waiting call
    // releases the slot before it lets go of this object. An expired time limit also arrives here,
    // as an error reply made by sd-bus.
    auto* call = static_cast<PendingCall*>(self);
    if (sd_bus_message_is_method_error(reply, nullptr)) {
      const sd_bus_error* e = sd_bus_message_get_error(reply);
      call->done.fail(std::make_exception_ptr(BusError(textOr(e->name), textOr(e->message))));
      return 0;
    }
    // No exception may pass through sd-bus's C code, so a reply that cannot be read fails the
    // waiting call instead.
    try {
      call->done.complete(readAll(reply));
    } catch (...) {
      call->done.fail(std::current_exception());
    }
    return 0;
  }
};

struct SignalSubscription::State {
  sd_bus_slot* slot = nullptr;
  std::function<void(const Signal&)> onSignal;
  bool active = true;

  // Releasing the slot ends sd-bus's use of the raw pointer to this state; after cancel the slot
  // is null, which unref accepts.
  ~State() { sd_bus_slot_unref(slot); }

  static int onMessage(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* state = static_cast<State*>(self);
    Signal signal;
    signal.sender = textOr(sd_bus_message_get_sender(m));
    signal.path = textOr(sd_bus_message_get_path(m));
    signal.interface = textOr(sd_bus_message_get_interface(m));
    signal.member = textOr(sd_bus_message_get_member(m));
    try {
      signal.arguments = readAll(m);
    } catch (...) {
      return 0;  // a malformed signal is not delivered
    }
    // Delivered as a handler of its own: the subscriber may call the bus or cancel from there.
    // The slot's user data is the state itself, so a weak handle tells whether it still exists.
    asio::post(loop(), [weak = state->self, signal = std::move(signal)] {
      auto alive = weak.lock();
      // The subscription may have been cancelled or destroyed between the signal's arrival and
      // this handler's turn on the loop.
      if (!alive || !alive->active || !alive->onSignal) return;
      // A copy is run because the callback may cancel its own subscription, which clears onSignal
      // and would otherwise destroy the function while it executes.
      auto callback = alive->onSignal;
      invokeGuarded([&] { callback(signal); });
    });
    return 0;
  }

  // Weak, so that the state does not keep itself alive; set in Connection::subscribe before sd-bus
  // learns of the state.
  std::weak_ptr<State> self;
};

SignalSubscription& SignalSubscription::operator=(SignalSubscription&& other) noexcept {
  if (this != &other) {
    // The subscription held so far is ended before the other one is taken over; the source is left
    // empty, so its destructor does nothing.
    cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

SignalSubscription::~SignalSubscription() { cancel(); }

void SignalSubscription::cancel() {
  // Makes repeated calls harmless, including the destructor's after an explicit cancel or a move.
  if (!state_) return;
  // Deliveries already posted to the loop check this flag and are dropped, so none starts after
  // cancel.
  state_->active = false;
  state_->onSignal = nullptr;
  sd_bus_slot_unref(state_->slot);
  state_->slot = nullptr;
  state_.reset();
}

// What a connection holds for the loop. `reading` and `writing` are true while a wait in that
// direction is outstanding, so watch() does not start a second one. `pending` does not own its
// entries: each belongs to a running Connection::call, which removes it when it ends.
struct Connection::Bus {
  sd_bus* bus = nullptr;
  asio::posix::stream_descriptor descriptor{loop()};
  asio::steady_timer timer{loop()};
  bool reading = false;
  bool writing = false;
  bool closed = false;
  std::set<PendingCall*> pending;
};

Connection::Connection(std::string address) : address_(std::move(address)), bus_(std::make_unique<Bus>()) {}

Connection::~Connection() {
  std::error_code ignored;
  // Closes just the duplicate; sd-bus closes its own descriptor below.
  bus_->descriptor.close(ignored);
  bus_->timer.cancel();
  // No flush: that would wait for the bus. Whatever is still queued is dropped.
  sd_bus_close_unref(bus_->bus);
}

std::shared_ptr<Connection> Connection::open(const std::string& address) {
  // The shared pointer must exist before watch() runs, since watch() takes a weak reference to the
  // connection from it.
  std::shared_ptr<Connection> connection(new Connection(address));
  Bus& b = *connection->bus_;
  int r = sd_bus_new(&b.bus);
  if (r < 0) fail(kNoServer, "cannot create a bus connection", r);
  check(sd_bus_set_address(b.bus, address.c_str()), "not a usable bus address");
  // Has sd-bus introduce itself to the bus daemon with a Hello message, which a daemon expects
  // before any other traffic.
  sd_bus_set_bus_client(b.bus, 1);
  r = sd_bus_start(b.bus);
  // Starting only begins the connection; the handshake continues in sd_bus_process, driven by
  // watch().
  if (r < 0) fail(kNoServer, "no D-Bus system bus at " + address, r);
  int fd = sd_bus_get_fd(b.bus);
  if (fd < 0) fail(kNoServer, "no D-Bus system bus at " + address, fd);
  // With a duplicate, Asio and sd-bus each close a descriptor of their own, and neither closes the
  // other's.
  int own = ::dup(fd);
  if (own < 0) fail(kNoServer, "cannot watch the bus", -errno);
  b.descriptor.assign(own);
  connection->watch();
  return connection;
}

std::shared_ptr<Connection> Connection::systemBus() {
  static std::shared_ptr<Connection> shared;
  std::string address = defaultSystemBusAddress();
  // A connection that was lost, or that belongs to another address than the environment now names,
  // is replaced. Holders of the old one keep it until they let go.
  if (!shared || !shared->isOpen() || shared->address() != address) {
    // Cleared before opening, so if open throws, the next call finds nothing stored and tries
    // again.
    shared.reset();
    shared = open(address);
  }
  return shared;
}

bool Connection::isOpen() const { return !bus_->closed; }

void Connection::process() {
  if (bus_->closed) return;
  // Runs what is ready; replies complete their calls, signals post their deliveries.
  while (true) {
    int r = sd_bus_process(bus_->bus, nullptr);
    if (r < 0) {
      closeAfterLoss();
      return;
    }
    // Zero means that nothing is left to do; a positive result means that progress was made and
    // more may be waiting.
    if (r == 0) break;
  }
  // Each wait fires once, and the processing may have changed the wanted events and the next
  // deadline.
  watch();
}

void Connection::watch() {
  Bus& b = *bus_;
  if (b.closed) return;
  int events = sd_bus_get_events(b.bus);
  if (events < 0) {
    closeAfterLoss();
    return;
  }
  // The handlers hold the connection weakly, so an outstanding wait does not keep an abandoned
  // connection alive.
  std::weak_ptr<Connection> weak = weak_from_this();
  if ((events & POLLIN) && !b.reading) {
    b.reading = true;
    b.descriptor.async_wait(asio::posix::descriptor_base::wait_read, [weak](const std::error_code& ec) {
      auto self = weak.lock();
      if (!self) return;
      // Must be cleared before process(), which calls watch() again: with the flag still set, no
      // new read wait would start and the connection would fall silent.
      self->bus_->reading = false;
      if (!ec) self->process();
    });
  }
  // sd-bus asks for writability only while it has something to send, so an idle connection is not
  // woken for it.
  if ((events & POLLOUT) && !b.writing) {
    b.writing = true;
    b.descriptor.async_wait(asio::posix::descriptor_base::wait_write, [weak](const std::error_code& ec) {
      auto self = weak.lock();
      if (!self) return;
      self->bus_->writing = false;
      if (!ec) self->process();
    });
  }
  std::uint64_t until = 0;
  // UINT64_MAX means that sd-bus has no deadline, so an earlier timer is stopped.
  if (sd_bus_get_timeout(b.bus, &until) < 0 || until == UINT64_MAX) {
    b.timer.cancel();
    return;
  }
  // Setting a new expiry cancels the previous wait, whose handler then sees an error and does
  // nothing; so one deadline counts at a time.
  b.timer.expires_after(untilMonotonic(until));
  b.timer.async_wait([weak](const std::error_code& ec) {
    auto self = weak.lock();
    if (self && !ec) self->process();
  });
}

void Connection::closeAfterLoss() {
  Bus& b = *bus_;
  if (b.closed) return;
  // Set before anything is cancelled, so that process(), watch() and new calls turn back at once
  // from here on.
  b.closed = true;
  std::error_code ignored;
  b.descriptor.cancel(ignored);
  b.timer.cancel();
  // sd-bus answers its waiting calls itself while it closes; whatever it left is failed here.
  for (PendingCall* call : b.pending) {
    call->done.fail(std::make_exception_ptr(BusError(kNoReply, "the connection to the bus was lost")));
  }
}

asio::awaitable<Value> Connection::call(MethodCall method, std::vector<Arg> arguments, Duration limit) {
  // Keeps the connection alive until the reply is in, even if the caller drops its own reference
  // meanwhile.
  auto self = shared_from_this();
  if (bus_->closed) throw BusError(kNoReply, "the connection to the bus was lost");
  MessageRef message;
  // An empty destination or interface is passed as null, which sd-bus takes as "not given".
  check(sd_bus_message_new_method_call(bus_->bus, &message.m,
                                       method.destination.empty() ? nullptr : method.destination.c_str(),
                                       method.path.c_str(), method.interface.empty() ? nullptr : method.interface.c_str(),
                                       method.member.c_str()),
        "cannot call " + method.interface + "." + method.member + " on " + method.path);
  for (const auto& argument : arguments) ArgWriter::append(message.m, argument);

  auto pending = std::make_shared<PendingCall>();
  // The limit goes to sd-bus in microseconds and is raised to at least 1, because 0 would select
  // sd-bus's default timeout: a limit of zero or less thus expires almost at once.
  auto usec = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
  int r = sd_bus_call_async(bus_->bus, &pending->slot, message.m, &PendingCall::onReply, pending.get(),
                            static_cast<std::uint64_t>(std::max<std::int64_t>(usec, 1)));
  if (r < 0) fail(kNoReply, "cannot send " + method.interface + "." + method.member, r);
  bus_->pending.insert(pending.get());
  // However the task ends (reply, failure, cancellation), the call is forgotten by the bus.
  struct Forget {
    // Both references are held so that the raw pointer given to sd-bus stays valid until the slot
    // is released; the destructor's body runs before these members go.
    std::shared_ptr<Connection> connection;
    std::shared_ptr<PendingCall> call;
    ~Forget() {
      connection->bus_->pending.erase(call.get());
      sd_bus_slot_unref(call->slot);
      call->slot = nullptr;
    }
  } forget{self, pending};
  // The queued message changes the wanted events and the deadline; without this the loop might
  // neither send it nor notice its timeout.
  watch();
  co_return co_await pending->done.wait();
}

asio::awaitable<Value> Connection::getProperty(Target target, std::string name, Duration limit) {
  // Named before the wait: GCC 12 does not keep braced temporaries alive across co_await.
  MethodCall method{target.destination, target.path, kProperties, "Get"};
  std::vector<Arg> arguments{Arg(target.interface), Arg(std::move(name))};
  Value reply = co_await call(std::move(method), std::move(arguments), limit);
  // The answer to Get is one variant, which the reader has already unwrapped: a reply of [true]
  // returns true. A reply without arguments gives null.
  co_return reply.empty() ? Value() : reply[0];
}

asio::awaitable<Value> Connection::getAllProperties(Target target, Duration limit) {
  MethodCall method{target.destination, target.path, kProperties, "GetAll"};
  std::vector<Arg> arguments{Arg(target.interface)};
  Value reply = co_await call(std::move(method), std::move(arguments), limit);
  // The dictionary is the first argument, its variant values already unwrapped; a reply without
  // arguments gives an empty map.
  co_return reply.empty() ? Value::object() : reply[0];
}

asio::awaitable<void> Connection::setProperty(Target target, std::string name, Arg value, Duration limit) {
  MethodCall method{target.destination, target.path, kProperties, "Set"};
  // Set expects the value inside a variant. It is wrapped here, so callers pass the plain
  // argument.
  std::vector<Arg> arguments{Arg(target.interface), Arg(std::move(name)), Arg::variant(std::move(value))};
  // The reply's content is dropped, but waiting for it lets a refusal by the service reach the
  // caller as BusError.
  co_await call(std::move(method), std::move(arguments), limit);
}

SignalSubscription Connection::subscribe(SignalMatch match, std::function<void(const Signal&)> onSignal) {
  if (bus_->closed) throw BusError(kNoReply, "the connection to the bus was lost");
  auto state = std::make_shared<SignalSubscription::State>();
  // Set before the match is registered, since onMessage locks this handle for each delivery.
  state->self = state;
  state->onSignal = std::move(onSignal);
  // An empty field becomes null and matches anything, so a SignalMatch names just what it wants to
  // restrict.
  auto orNull = [](const std::string& text) { return text.empty() ? nullptr : text.c_str(); };
  int r = sd_bus_match_signal_async(bus_->bus, &state->slot, orNull(match.sender), orNull(match.path),
                                    orNull(match.interface), orNull(match.member),
                                    &SignalSubscription::State::onMessage, &onMatchInstalled, state.get());
  if (r < 0) fail(kInvalidArgs, "cannot subscribe to " + match.interface + "." + match.member, r);
  // Lets the loop send the match request that was just queued.
  watch();
  // The returned object owns the state, and its destructor cancels: the caller must keep it for as
  // long as signals are wanted.
  return SignalSubscription(std::move(state));
}

}  // namespace vz::dbus

#include "telemetry/ac_udp.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <shared_mutex>
#include <sstream>
#include <stop_token>
#include <utility>
#include <vector>

#include "saturating.hpp"
#include "support/log.hpp"
#include "support/thread_name.hpp"
#include "support/utf8.hpp"
#include "units.hpp"

namespace telemetry {

namespace {

using namespace std::chrono_literals;

using detail::kRadiansPerDegree;
using detail::kStandardGravity;
constexpr std::size_t kTextBytes = 100;
constexpr auto kReceiveTimeout = 1s;
constexpr auto kPause = 1s;
constexpr auto kDataWait = 30s;
constexpr auto kPassWait = 1s;
constexpr auto kReadTimeout = 1s;

spdlog::logger& client_log() {
  static const auto logger = support::logger("telemetry::ac_udp_client");
  return *logger;
}

spdlog::logger& source_log() {
  static const auto logger = support::logger("telemetry::source::ac");
  return *logger;
}

bool is_loopback(const platform::IpAddress& ip) {
  const auto bytes = ip.bytes();
  if (ip.is_v4()) {
    return bytes[0] == 127;
  }
  return std::all_of(bytes.begin(), bytes.end() - 1, [](std::uint8_t b) { return b == 0; }) &&
         bytes.back() == 1;
}

// One of this machine's addresses: a socket can be bound to it.
bool is_own_address(const platform::IpAddress& ip) {
  return is_loopback(ip) || platform::UdpSocket::bind({ip, 0}).has_value();
}

template <class T>
T load(std::span<const std::byte> bytes, std::size_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// Layout of the car-state record for equality: runs of values of one kind.
enum class Kind : std::uint8_t { Byte, Int, Float, Flag };
struct Run {
  std::size_t offset;
  std::size_t count;
  Kind kind;
};
constexpr std::array<Run, 9> kCarInfoLayout = {{
    {0, 1, Kind::Byte},     // identifier
    {4, 1, Kind::Int},      // size
    {8, 3, Kind::Float},    // speeds
    {20, 6, Kind::Flag},    // flags (21: ABS active)
    {28, 3, Kind::Float},   // accelerations in g: vertical, lateral, longitudinal
    {40, 4, Kind::Int},     // lap times, lap count
    {56, 5, Kind::Float},   // throttle, brake, clutch, engine speed, steering
    {76, 1, Kind::Int},     // gear
    {80, 62, Kind::Float},  // wheels and the rest
}};

std::string escaped(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out + "\"";
}

Acceleration from_g(float g) {
  return {g * kStandardGravity, g};
}

}  // namespace

std::array<std::byte, 12> ac_request(AcOperation operation) {
  std::array<std::byte, 12> out{};
  const std::array<std::uint32_t, 3> words = {0, 1, static_cast<std::uint32_t>(operation)};
  std::memcpy(out.data(), words.data(), out.size());
  return out;
}

std::string decode_ac_text(std::span<const std::byte> field) {
  std::string out;
  const std::size_t units = std::min<std::size_t>(field.size() / 2, 50);
  for (std::size_t i = 0; i < units; ++i) {
    const auto unit = load<std::uint16_t>(field, 2 * i);
    if (unit == u'%') {
      break;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 < units) {
        const auto low = load<std::uint16_t>(field, 2 * (i + 1));
        if (low >= 0xDC00 && low <= 0xDFFF) {
          support::append_utf8(out,
                               0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
          ++i;
          continue;
        }
      }
      support::append_utf8(out, 0xFFFD);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      support::append_utf8(out, 0xFFFD);
    } else {
      support::append_utf8(out, unit);
    }
  }
  return out;
}

bool operator==(const AcRtCarInfo& a, const AcRtCarInfo& b) {
  for (const auto& run : kCarInfoLayout) {
    for (std::size_t i = 0; i < run.count; ++i) {
      switch (run.kind) {
        case Kind::Byte:
          if (a.bytes[run.offset + i] != b.bytes[run.offset + i]) {
            return false;
          }
          break;
        case Kind::Flag:
          if (a.flag(run.offset + i) != b.flag(run.offset + i)) {
            return false;
          }
          break;
        case Kind::Int:
          if (a.at<std::int32_t>(run.offset + 4 * i) != b.at<std::int32_t>(run.offset + 4 * i)) {
            return false;
          }
          break;
        case Kind::Float:
          if (!(a.at<float>(run.offset + 4 * i) == b.at<float>(run.offset + 4 * i))) {
            return false;
          }
          break;
      }
    }
  }
  return true;
}

std::optional<AcUdpMessage> decode_ac_datagram(std::span<const std::byte> d) {
  switch (d.size()) {
    case kAcHandshakeSize:
      return AcUdpMessage{AcHandshakeResponse{
          decode_ac_text(d.subspan(0, kTextBytes)), decode_ac_text(d.subspan(100, kTextBytes)),
          load<std::int32_t>(d, 200), load<std::int32_t>(d, 204), decode_ac_text(d.subspan(208, kTextBytes)),
          decode_ac_text(d.subspan(308, kTextBytes))}};
    case kAcCarInfoSize: {
      AcRtCarInfo info;
      std::memcpy(info.bytes.data(), d.data(), kAcCarInfoSize);
      return AcUdpMessage{info};
    }
    case kAcLapSize:
      return AcUdpMessage{AcRtLap{load<std::int32_t>(d, 0), load<std::int32_t>(d, 4),
                                  decode_ac_text(d.subspan(8, kTextBytes)),
                                  decode_ac_text(d.subspan(108, kTextBytes)), load<std::int32_t>(d, 208)}};
    default:
      return std::nullopt;
  }
}

std::string debug_text(const AcHandshakeResponse& r) {
  std::ostringstream out;
  out << "HandshakeResponse { car_name: " << escaped(r.car_name)
      << ", driver_name: " << escaped(r.driver_name) << ", identifier: " << r.identifier
      << ", version: " << r.version << ", track_name: " << escaped(r.track_name)
      << ", track_config: " << escaped(r.track_config) << " }";
  return out.str();
}

std::string debug_text(const AcRtLap& r) {
  std::ostringstream out;
  out << "RtLap { car_identifier_number: " << r.car_identifier_number << ", lap: " << r.lap
      << ", driver_name: " << escaped(r.driver_name) << ", car_name: " << escaped(r.car_name)
      << ", time: " << r.time << " }";
  return out.str();
}

CarState car_state_from_ac(const AcRtCarInfo& info, double ms, support::Uint128 epoch_ms) {
  CarState car;
  car.game = Game::AssettoCorsa;
  car.lap = static_cast<std::uint32_t>(info.at<std::int32_t>(52));
  car.ms_since_last_update = ms;
  car.ms_since_epoch = epoch_ms;
  car.speed_kph = info.at<float>(8);
  car.rpm = detail::saturating_int32(info.at<float>(68));
  car.gear = info.at<std::int32_t>(76);
  car.abs = info.flag(21);
  car.acceleration_vector = {from_g(info.at<float>(32)), from_g(info.at<float>(36)),
                             from_g(info.at<float>(28))};
  const float degrees = info.at<float>(72);
  car.driver_input = {info.at<float>(56), info.at<float>(60), Angle{degrees * kRadiansPerDegree, degrees},
                      info.at<float>(64)};
  const auto wheel = [&](std::size_t i) {
    return WheelState{info.at<float>(164 + 4 * i), info.at<float>(100 + 4 * i), info.at<float>(292 + 4 * i),
                      std::nullopt};
  };
  car.wheels = {wheel(0), wheel(1), wheel(2), wheel(3)};
  return car;
}

// ---- Client

// Receiving is a turn that one thread holds at a time: the client's receive thread, or a reader that
// waits for a car state. Readers take it only while the thread is parked, and the thread parks while
// readers come (it is not woken when one leaves: it looks again every kReaderIdle), so during a
// session the reader is the only thread a datagram wakes. The thread keeps the session's timing: its
// 1 s receive time-out runs from the last datagram anyone took from the game, and it handles the
// time-out and every receive error, also one a reader met.
class AcUdpLink {
 public:
  enum class WaitEnd : std::uint8_t { Closed, TimedOut, Stopped };

  AcUdpLink(platform::UdpSocket socket, const AcUdpOptions& options)
      : game_(options.game),
        game_is_local_(is_own_address(options.game.ip)),
        clock_(*options.clock),
        socket_(std::move(socket)) {}

  [[nodiscard]] std::optional<AcHandshakeResponse> handshake() const {
    std::shared_lock lock(state_mutex_);
    return handshake_;
  }
  [[nodiscard]] std::optional<AcRtCarInfo> car_info() const {
    std::shared_lock lock(state_mutex_);
    return car_info_;
  }
  [[nodiscard]] std::optional<AcRtLap> lap() const {
    std::shared_lock lock(state_mutex_);
    return lap_;
  }
  [[nodiscard]] platform::SocketAddress local_address() const {
    std::lock_guard lock(mutex_);
    if (!socket_) {
      return {};
    }
    auto address = socket_->local_address();
    return address ? *address : platform::SocketAddress{};
  }

  void send(AcOperation operation) {
    std::lock_guard lock(mutex_);
    if (!socket_) {
      return;
    }
    const auto request = ac_request(operation);
    if (auto sent = socket_->send_to(request, game_); !sent) {
      client_log().debug("Error sending request: {}", sent.error().text());
    }
  }

  // The receive thread's loop.
  void run(const std::stop_token& stop);

  // Waits until the latest decoded datagram is a car-state record that differs from `last` (one
  // already there counts), receiving the datagrams itself whenever the thread stands aside.
  support::Result<AcRtCarInfo, WaitEnd> wait_for_car_info(const AcRtCarInfo& last,
                                                          std::chrono::steady_clock::time_point deadline,
                                                          const std::stop_token& stop);

  // The client's release (after its thread has ended): waiting readers see the channel closed; the
  // socket is closed once a reader receiving on it has left.
  void close();

  // While it lives, every record the link stores requests a stop of `woken` (the data wait sleeps on
  // its token). One at a time.
  class RecordWatch {
   public:
    RecordWatch(AcUdpLink& link, std::stop_source& woken) : link_(link) {
      std::lock_guard lock(link_.watch_mutex_);
      link_.record_watch_ = &woken;
    }
    RecordWatch(const RecordWatch&) = delete;
    RecordWatch& operator=(const RecordWatch&) = delete;
    ~RecordWatch() {
      std::lock_guard lock(link_.watch_mutex_);
      link_.record_watch_ = nullptr;
    }

   private:
    AcUdpLink& link_;
  };

 private:
  // What one receive gave: a datagram from the game (handled; skipped when its length is not one the
  // game sends), or why none came.
  struct Received {
    std::optional<platform::SocketError> error;  // nothing: a datagram from the game
  };
  // The thread's next step: receive for `wait`, or handle `error` (its time-out, a reader's error).
  struct Step {
    std::chrono::milliseconds wait{0};
    std::optional<platform::SocketError> error;
  };
  // Releases the reader's receive when the link closes or the reader's caller stops.
  struct Interrupt {
    std::stop_source* source;
    void operator()() const noexcept { source->request_stop(); }
  };

  // A datagram from the game: from its port, and from its address or, when that is one of this
  // machine's, from any address of this machine. A game bound to the any-address answers from the
  // address the request reached it at: our socket's own, when ports.toml binds it to an address of
  // this machine that is not loopback.
  bool from_game(const platform::SocketAddress& from);
  // One datagram from the game within `wait` (a stranger's are passed over), handled.
  Received receive(std::span<std::byte> buffer, std::chrono::milliseconds wait, const std::stop_token& stop);
  // Keeps a published record as the latest of its kind; subscribes when the game answered a handshake.
  void store(const AcUdpMessage& message, const platform::SocketAddress& from);
  void reset_state();
  // Blocks while readers receive; nothing on stop.
  std::optional<Step> take_turn(const std::stop_token& stop);
  void handle_error(const platform::SocketError& error, const std::stop_token& stop);
  // Readers that want a notification: those waiting, not the one receiving.
  void notify_waiting_readers();

  static constexpr auto kReaderIdle = 100ms;

  platform::SocketAddress game_;
  const bool game_is_local_;
  support::Clock& clock_;

  std::mutex senders_mutex_;  // guards own_senders_
  // Senders on the game's port already looked at: whether each is one of this machine's addresses.
  std::vector<std::pair<platform::IpAddress, bool>> own_senders_;

  mutable std::shared_mutex state_mutex_;  // guards the four latest values below
  std::optional<AcHandshakeResponse> handshake_;
  std::optional<AcRtCarInfo> car_info_;
  std::optional<AcRtLap> lap_;
  std::optional<support::Clock::SteadyTime> last_datagram_;

  std::mutex watch_mutex_;  // guards record_watch_
  std::stop_source* record_watch_ = nullptr;

  // Guards everything below. Never held across a socket wait; the socket is only closed under it
  // while nobody receives.
  mutable std::mutex mutex_;
  std::condition_variable_any readers_changed_;  // a datagram published, the turn free, the link closed
  std::condition_variable_any thread_wanted_;    // a reader met a receive error
  std::condition_variable_any receiver_left_;    // close() waits for the receiving reader
  std::optional<platform::UdpSocket> socket_;
  std::optional<AcUdpMessage> value_;  // the latest decoded datagram
  bool closed_ = false;
  bool parked_ = false;  // the thread stands aside: a reader may receive
  bool reader_receiving_ = false;
  int readers_waiting_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_reader_;  // when a reader last left
  std::stop_source* reader_interrupt_ = nullptr;                      // the receiving reader's
  std::optional<platform::SocketError> reader_error_;                 // for the thread to handle
  // When the thread's receive times out: 1 s after the last datagram from the game or error round.
  std::chrono::steady_clock::time_point receive_deadline_ =
      std::chrono::steady_clock::now() + kReceiveTimeout;
};

AcUdpLink::Received AcUdpLink::receive(std::span<std::byte> buffer, std::chrono::milliseconds wait,
                                       const std::stop_token& stop) {
  const auto started =
      wait.count() > 0 ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  auto left = wait;
  while (true) {
    // Only the turn's holder receives, and the socket closes only while nobody does.
    auto received = socket_->receive_from(buffer, left, stop);
    if (!received) {
      return {std::move(received.error())};
    }
    if (!from_game(received->from)) {
      // Only the game we talk to is listened to: wait on for what is left.
      if (wait.count() > 0) {
        left = std::max(
            wait - std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started),
            0ms);
      }
      continue;
    }
    // Told apart by exact length: a datagram the buffer cut, or of a length the game does not send, is
    // skipped.
    auto message = decode_ac_datagram(buffer.first(received->size));
    {
      std::lock_guard lock(mutex_);
      receive_deadline_ = std::chrono::steady_clock::now() + kReceiveTimeout;
      if (message) {
        value_ = *message;
        notify_waiting_readers();
      }
    }
    if (message) {
      store(*message, received->from);
    }
    return {};
  }
}

bool AcUdpLink::from_game(const platform::SocketAddress& from) {
  if (from.port != game_.port) {
    return false;
  }
  if (from.ip == game_.ip) {
    return true;
  }
  if (!game_is_local_) {
    return false;
  }
  std::lock_guard lock(senders_mutex_);
  const auto known = std::ranges::find(own_senders_, from.ip, &std::pair<platform::IpAddress, bool>::first);
  if (known != own_senders_.end()) {
    return known->second;
  }
  const bool own = is_own_address(from.ip);
  // A few addresses at most: a machine's own, and what strangers sent from the game's port.
  constexpr std::size_t kKeptSenders = 16;
  if (own_senders_.size() == kKeptSenders) {
    own_senders_.erase(own_senders_.begin());
  }
  own_senders_.emplace_back(from.ip, own);
  return own;
}

void AcUdpLink::notify_waiting_readers() {
  if (readers_waiting_ > (reader_receiving_ ? 1 : 0)) {
    readers_changed_.notify_all();
  }
}

void AcUdpLink::store(const AcUdpMessage& message, const platform::SocketAddress& from) {
  const auto now = clock_.steady_now();
  const auto wake_watch = [this] {
    const std::lock_guard lock(watch_mutex_);
    if (record_watch_ != nullptr) {
      record_watch_->request_stop();
    }
  };
  if (const auto* info = std::get_if<AcRtCarInfo>(&message)) {
    std::unique_lock lock(state_mutex_);
    car_info_ = *info;
    last_datagram_ = now;
  } else if (const auto* reply = std::get_if<AcHandshakeResponse>(&message)) {
    client_log().debug("Handshake response from {}: {}", from.to_string(), debug_text(*reply));
    {
      std::unique_lock lock(state_mutex_);
      handshake_ = *reply;
    }
    client_log().debug("Subscribing to updates");
    send(AcOperation::Subscribe);
    std::unique_lock lock(state_mutex_);
    last_datagram_ = now;
  } else if (const auto* lap = std::get_if<AcRtLap>(&message)) {
    client_log().debug("Lap: {}", debug_text(*lap));
    std::unique_lock lock(state_mutex_);
    lap_ = *lap;
    last_datagram_ = now;
  }
  wake_watch();
}

void AcUdpLink::reset_state() {
  std::unique_lock lock(state_mutex_);
  handshake_.reset();
  lap_.reset();
  car_info_.reset();
  last_datagram_.reset();
}

std::optional<AcUdpLink::Step> AcUdpLink::take_turn(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    const auto now = std::chrono::steady_clock::now();
    if (reader_error_) {
      parked_ = false;
      return Step{0ms, std::exchange(reader_error_, std::nullopt)};
    }
    if (now >= receive_deadline_) {
      parked_ = false;
      return Step{
          0ms, platform::SocketError{platform::SocketErrorKind::TimedOut, 0, "receive datagram: timed out"}};
    }
    const bool readers_idle = readers_waiting_ == 0 && !reader_receiving_;
    if (readers_idle && (!last_reader_ || now - *last_reader_ >= kReaderIdle)) {
      parked_ = false;
      return Step{std::chrono::ceil<std::chrono::milliseconds>(receive_deadline_ - now), std::nullopt};
    }
    if (!parked_) {
      parked_ = true;
      readers_changed_.notify_all();  // a waiting reader may receive now
    }
    const auto look_again = readers_idle ? *last_reader_ + kReaderIdle : now + kReaderIdle;
    thread_wanted_.wait_until(lock, stop, std::min(look_again, receive_deadline_),
                              [&] { return reader_error_.has_value(); });
  }
  return std::nullopt;
}

void AcUdpLink::handle_error(const platform::SocketError& error, const std::stop_token& stop) {
  if (error.kind == platform::SocketErrorKind::ConnectionReset) {
    client_log().debug("Connection reset");
    clock_.sleep_for(kPause, stop);
  } else if (error.kind == platform::SocketErrorKind::TimedOut) {
    client_log().debug("Timed out");
    if (handshake()) {
      client_log().debug("Assuming previous session has ended. Resetting state.");
      reset_state();
    }
    clock_.sleep_for(kPause, stop);
  } else {
    client_log().debug("Error receiving message: {}", error.text());
  }
  if (stop.stop_requested()) {
    return;
  }
  if (!handshake()) {
    client_log().debug("Sending handshake!");
    send(AcOperation::Handshake);
  } else if (!car_info()) {
    client_log().debug("Subscribing to updates");
    send(AcOperation::Subscribe);
  }
  std::lock_guard lock(mutex_);
  receive_deadline_ = std::chrono::steady_clock::now() + kReceiveTimeout;
}

void AcUdpLink::run(const std::stop_token& stop) {
  std::array<std::byte, kAcReceiveBuffer> buffer{};
  while (true) {
    auto step = take_turn(stop);
    if (!step) {
      client_log().debug("Received shutdown signal");
      return;
    }
    if (!step->error) {
      step->error = receive(buffer, step->wait, stop).error;
    }
    if (step->error && step->error->kind != platform::SocketErrorKind::Stopped) {
      handle_error(*step->error, stop);
    }
  }
}

support::Result<AcRtCarInfo, AcUdpLink::WaitEnd> AcUdpLink::wait_for_car_info(
    const AcRtCarInfo& last, std::chrono::steady_clock::time_point deadline, const std::stop_token& stop) {
  std::array<std::byte, kAcReceiveBuffer> buffer{};
  std::optional<std::stop_source> interrupt;
  std::optional<std::stop_callback<Interrupt>> caller_stop;
  std::unique_lock lock(mutex_);
  ++readers_waiting_;
  const struct Leave {
    AcUdpLink& link;
    ~Leave() {
      --link.readers_waiting_;
      link.last_reader_ = std::chrono::steady_clock::now();
    }
  } leave{*this};
  const auto accepted = [&]() -> const AcRtCarInfo* {
    const auto* info = value_ ? std::get_if<AcRtCarInfo>(&*value_) : nullptr;
    return info != nullptr && !(*info == last) ? info : nullptr;
  };
  const auto may_receive = [&] { return parked_ && !reader_receiving_; };
  while (true) {
    if (closed_) {
      return support::fail(WaitEnd::Closed);
    }
    if (const auto* info = accepted()) {
      return *info;
    }
    if (stop.stop_requested()) {
      return support::fail(WaitEnd::Stopped);
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return support::fail(WaitEnd::TimedOut);
    }
    if (!may_receive()) {
      readers_changed_.wait_until(lock, stop, deadline,
                                  [&] { return closed_ || accepted() != nullptr || may_receive(); });
      continue;
    }
    if (!interrupt) {
      interrupt.emplace();
      caller_stop.emplace(stop, Interrupt{&*interrupt});
    }
    reader_receiving_ = true;
    reader_interrupt_ = &*interrupt;
    lock.unlock();
    // The first datagram, then whatever else is already there: the newest counts, as it would for a
    // reader woken by the thread.
    auto received =
        receive(buffer, std::chrono::ceil<std::chrono::milliseconds>(deadline - now), interrupt->get_token());
    while (!received.error) {
      received = receive(buffer, 0ms, interrupt->get_token());
      if (received.error && received.error->kind == platform::SocketErrorKind::TimedOut) {
        received.error.reset();
        break;
      }
    }
    lock.lock();
    reader_receiving_ = false;
    reader_interrupt_ = nullptr;
    if (closed_) {
      receiver_left_.notify_all();
    }
    if (readers_waiting_ > 1) {
      readers_changed_.notify_all();  // another reader may receive now
    }
    if (received.error && received.error->kind != platform::SocketErrorKind::TimedOut &&
        received.error->kind != platform::SocketErrorKind::Stopped) {
      reader_error_ = std::move(received.error);
      thread_wanted_.notify_all();
    }
  }
}

void AcUdpLink::close() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  if (reader_interrupt_ != nullptr) {
    reader_interrupt_->request_stop();
  }
  readers_changed_.notify_all();
  receiver_left_.wait(lock, [&] { return !reader_receiving_; });
  socket_.reset();
}

support::Result<std::unique_ptr<AcUdpClient>, std::string> AcUdpClient::create(
    const platform::SocketAddress& local, const AcUdpOptions& options) {
  auto socket = platform::UdpSocket::bind(local);
  if (!socket) {
    return support::fail("Failed to bind to socket: " + socket.error().text());
  }
  return std::unique_ptr<AcUdpClient>(
      new AcUdpClient(std::make_shared<AcUdpLink>(std::move(*socket), options)));
}

AcUdpClient::AcUdpClient(std::shared_ptr<AcUdpLink> link) : link_(std::move(link)) {
  thread_ = std::jthread([link = link_](std::stop_token stop) {
    support::set_current_thread_name("rt-ac-udp");
    link->run(stop);
  });
}

AcUdpClient::~AcUdpClient() {
  client_log().debug("Dropping AssettoCorsaUdpClient");
  link_->send(AcOperation::Dismiss);
  thread_.request_stop();
  if (thread_.joinable()) {
    thread_.join();
  }
  link_->close();
}

std::optional<AcHandshakeResponse> AcUdpClient::handshake() const {
  return link_->handshake();
}

std::optional<AcRtCarInfo> AcUdpClient::car_info() const {
  return link_->car_info();
}

std::optional<AcRtLap> AcUdpClient::lap() const {
  return link_->lap();
}

platform::SocketAddress AcUdpClient::local_address() const {
  return link_->local_address();
}

// ---- Source

struct AcUdpSource::Shared {
  explicit Shared(AcUdpOptions o) : options(std::move(o)), created(options.clock->steady_now()) {}
  AcUdpOptions options;
  support::Clock::SteadyTime created;
  std::mutex receiver_mutex;  // guards receiver
  std::shared_ptr<AcUdpLink> receiver;
  std::mutex client_mutex;  // guards client
  std::unique_ptr<AcUdpClient> client;
  mutable std::mutex session_mutex;  // guards session
  std::optional<SessionInfo> session;

  bool has_receiver() {
    std::lock_guard lock(receiver_mutex);
    return receiver != nullptr;
  }
  void release_client() {
    std::unique_ptr<AcUdpClient> old;
    {
      std::lock_guard lock(client_mutex);
      old = std::move(client);
    }
  }
};

namespace {

// The data wait: a handshake reply, then a car-state record, then one that differs from it.
enum class DataWait : std::uint8_t { Data, TimedOut, Stopped };

DataWait wait_for_data(const AcUdpClient& client, support::Clock& clock, const std::stop_token& stop) {
  const auto deadline = clock.steady_now() + kDataWait;
  auto& link = *client.link();
  std::optional<AcRtCarInfo> remembered;
  while (true) {
    // Woken by the next record the client stores (watched before looking, so none is missed): no
    // game running costs no wake-ups while the wait lasts.
    std::stop_source stored;
    const std::stop_callback relay(stop, [&stored] { stored.request_stop(); });
    const AcUdpLink::RecordWatch watch(link, stored);
    if (client.handshake()) {
      if (auto now = client.car_info()) {
        if (remembered && !(*now == *remembered)) {
          source_log().debug("retrieved data from AC");
          return DataWait::Data;
        }
        remembered = std::move(now);
      }
    }
    const auto left = deadline - clock.steady_now();
    if (left <= left.zero()) {
      return DataWait::TimedOut;
    }
    (void)clock.sleep_for(left, stored.get_token());
    if (stop.stop_requested()) {
      return DataWait::Stopped;
    }
  }
}

void poll_ac(AcUdpSource::Shared& shared, const std::stop_token& stop) {
  auto& clock = *shared.options.clock;
  source_log().debug("listing for AC UDP packets");
  while (true) {
    if (stop.stop_requested()) {
      source_log().debug("stopping AC polling loop");
      return;
    }
    if (!shared.has_receiver()) {
      // An older client would hold the port a fixed endpoint names: it goes first.
      shared.release_client();
      auto& ports =
          shared.options.ports != nullptr ? *shared.options.ports : gamelink::process_ports_config();
      const auto local =
          ports.endpoint_for(gamelink::UdpGame::AssettoCorsa, platform::IpAddress::v4_loopback(), 0);
      auto client = AcUdpClient::create(local, shared.options);
      if (!client) {
        source_log().debug("{}", client.error());
      } else {
        source_log().debug("waiting for AC UDP packets");
        switch (wait_for_data(**client, clock, stop)) {
          case DataWait::Stopped:
            source_log().debug("stopping AC polling loop");
            return;
          case DataWait::TimedOut:
            source_log().debug("{}", source_traits(SourceKind::Ac).no_data_text);
            break;
          case DataWait::Data: {
            {
              std::lock_guard lock(shared.receiver_mutex);
              shared.receiver = (*client)->link();
            }
            {
              std::unique_ptr<AcUdpClient> old;
              std::lock_guard lock(shared.client_mutex);
              old = std::exchange(shared.client, std::move(*client));
            }
            {
              std::lock_guard lock(shared.session_mutex);
              shared.session = SessionInfo{Game::AssettoCorsa, 0};
            }
            source_log().debug("got data");
            break;
          }
        }
      }
    }
    clock.sleep_for(kPassWait, stop);
  }
}

}  // namespace

AcUdpSource::AcUdpSource(AcUdpOptions options) : shared_(std::make_shared<Shared>(std::move(options))) {}

AcUdpSource::~AcUdpSource() {
  stop_polling();
  shared_->release_client();
}

std::optional<SessionInfo> AcUdpSource::sim_state() const {
  std::lock_guard lock(shared_->session_mutex);
  return shared_->session;
}

void AcUdpSource::start_polling() {
  stop_polling();
  {
    std::lock_guard lock(shared_->session_mutex);
    shared_->session.reset();
  }
  {
    // A reader left from a session that never became current would keep the loop from looking again.
    std::lock_guard lock(shared_->receiver_mutex);
    shared_->receiver.reset();
  }
  std::lock_guard lock(run_mutex_);
  run_ = std::jthread([shared = shared_](std::stop_token stop) {
    support::set_current_thread_name("rt-ac");
    poll_ac(*shared, stop);
  });
}

void AcUdpSource::stop_polling() {
  std::jthread run;
  {
    std::lock_guard lock(run_mutex_);
    run = std::move(run_);
  }
  if (run.joinable()) {
    run.request_stop();
    run.join();
  }
}

support::Result<CarState, PollError> AcUdpSource::get_telemetry(SourceCursor& cursor,
                                                                const gamelink::WaitBudget& budget) {
  std::shared_ptr<AcUdpLink> receiver;
  {
    std::lock_guard lock(shared_->receiver_mutex);
    receiver = std::exchange(shared_->receiver, nullptr);
  }
  if (!receiver) {
    return support::fail(PollError{gamelink::SimClientError::read_error("no car info receiver")});
  }
  auto* last = std::any_cast<AcRtCarInfo>(&cursor.game_state);
  if (last == nullptr) {
    cursor.game_state = AcRtCarInfo{};
    last = std::any_cast<AcRtCarInfo>(&cursor.game_state);
  }
  auto& clock = budget.clock();
  // The budget's deadline on the clock the channel waits with.
  const auto budget_left = budget.deadline() - clock.steady_now();
  const auto real_now = std::chrono::steady_clock::now();
  const bool budget_first = budget_left < kReadTimeout;
  const auto deadline = real_now + (budget_first ? std::max(budget_left, std::chrono::nanoseconds{0})
                                                 : std::chrono::nanoseconds{kReadTimeout});
  auto message = receiver->wait_for_car_info(*last, deadline, budget.stop_token());
  if (!message) {
    switch (message.error()) {
      case AcUdpLink::WaitEnd::Closed:
        return support::fail(PollError{gamelink::SimClientError::gone_away("channel closed")});
      case AcUdpLink::WaitEnd::Stopped:
        return support::fail(PollError{PollAbort::Stopped});
      case AcUdpLink::WaitEnd::TimedOut:
        if (budget_first) {
          return support::fail(PollError{PollAbort::TimedOut});
        }
        return support::fail(PollError{gamelink::SimClientError::read_error("deadline has elapsed")});
    }
  }
  *last = *message;
  const auto now = clock.steady_now();
  cursor.last_car_state =
      car_state_from_ac(*last, ms_since_last_update(cursor, shared_->created, now), clock.unix_millis());
  cursor.last_update = now;
  {
    std::lock_guard lock(shared_->receiver_mutex);
    shared_->receiver = std::move(receiver);
  }
  return cursor.last_car_state;
}

}  // namespace telemetry

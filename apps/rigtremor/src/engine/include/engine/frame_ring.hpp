#pragma once
// FrameRing: a lock-free single-producer, single-consumer ring of eight-sample frames, the hand-over
// from a tone thread to the board's audio render. Each half lives on one thread; the ring lives as
// long as either half.
//
// Positions run from 0 to 2·capacity − 1 and wrap to 0; position p uses slot p mod capacity. The ring
// is empty when head = tail and full when they are `capacity` apart, so every slot is usable. The
// producer writes a slot before it publishes the new tail (release), the consumer reads the tail
// (acquire) before the slot and publishes the new head only after reading it. Each half caches the
// other half's position and reads the shared one only when the ring looks full or empty.
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

namespace board {

// Eight samples, element c for output channel c of the board.
struct AudioFrame {
  std::array<float, 8> samples{};
  friend bool operator==(const AudioFrame&, const AudioFrame&) = default;
};
static_assert(sizeof(AudioFrame) == 32);

// Slots of the zone test's ring, about 85 ms at 48 kHz. A sound server takes frames in bursts (a
// PulseAudio null sink about 20 ms at a time under the board stream's 2048-frame target, PipeWire a
// quantum of 1024 or more), all within microseconds, while the tone thread refills only between its
// 1 ms sleeps: the ring must hold a whole burst, with room left for a tone thread a loaded machine
// keeps waiting. 512 slots (10.7 ms, one WASAPI period) left half of every such burst silent.
inline constexpr std::size_t kZoneTestRingCapacity = 4096;

namespace detail {

// Destructive interference size of the machines we run on, with the adjacent-line prefetch.
inline constexpr std::size_t kCacheLine = 128;

struct FrameRingState {
  explicit FrameRingState(std::size_t slots)
      : capacity(slots), frames(std::make_unique<AudioFrame[]>(slots)) {}

  alignas(kCacheLine) std::atomic<std::size_t> head{0};  // written by the consumer only
  alignas(kCacheLine) std::atomic<std::size_t> tail{0};  // written by the producer only
  alignas(kCacheLine) const std::size_t capacity;
  const std::unique_ptr<AudioFrame[]> frames;

  [[nodiscard]] std::size_t slot(std::size_t position) const {
    return position < capacity ? position : position - capacity;
  }
  [[nodiscard]] std::size_t next(std::size_t position) const {
    return position + 1 == 2 * capacity ? 0 : position + 1;
  }
  // Frames between head and tail.
  [[nodiscard]] std::size_t distance(std::size_t head_position, std::size_t tail_position) const {
    return tail_position >= head_position ? tail_position - head_position
                                          : tail_position + 2 * capacity - head_position;
  }
};

}  // namespace detail

class FrameProducer;
class FrameConsumer;
std::pair<FrameProducer, FrameConsumer> make_frame_ring(std::size_t capacity);

// The producing half. Not thread-safe: one producer thread.
class FrameProducer {
 public:
  // Appends `frame`; false (and nothing changes) when the ring is full. Never blocks, no allocation.
  bool push(const AudioFrame& frame) noexcept {
    auto& ring = *ring_;
    if (ring.distance(cached_head_, tail_) == ring.capacity) {
      cached_head_ = ring.head.load(std::memory_order_acquire);
      if (ring.distance(cached_head_, tail_) == ring.capacity) {
        return false;
      }
    }
    ring.frames[ring.slot(tail_)] = frame;
    tail_ = ring.next(tail_);
    ring.tail.store(tail_, std::memory_order_release);
    return true;
  }
  // True when a push would be refused now.
  [[nodiscard]] bool full() noexcept {
    cached_head_ = ring_->head.load(std::memory_order_acquire);
    return ring_->distance(cached_head_, tail_) == ring_->capacity;
  }
  // Position of the next frame to write (0 .. 2·capacity − 1).
  [[nodiscard]] std::size_t position() const noexcept { return tail_; }
  [[nodiscard]] std::size_t capacity() const noexcept { return ring_->capacity; }

 private:
  friend std::pair<FrameProducer, FrameConsumer> make_frame_ring(std::size_t capacity);
  explicit FrameProducer(std::shared_ptr<detail::FrameRingState> ring) : ring_(std::move(ring)) {}
  std::shared_ptr<detail::FrameRingState> ring_;
  std::size_t tail_ = 0;
  std::size_t cached_head_ = 0;
};

// The consuming half. Not thread-safe: one consumer thread.
class FrameConsumer {
 public:
  // Takes the oldest frame into `out`; false when the ring is empty. Never blocks, no allocation.
  bool pop(AudioFrame& out) noexcept {
    auto& ring = *ring_;
    if (head_ == cached_tail_) {
      cached_tail_ = ring.tail.load(std::memory_order_acquire);
      if (head_ == cached_tail_) {
        return false;
      }
    }
    out = ring.frames[ring.slot(head_)];
    head_ = ring.next(head_);
    ring.head.store(head_, std::memory_order_release);
    return true;
  }
  std::optional<AudioFrame> pop() noexcept {
    AudioFrame frame;
    return pop(frame) ? std::optional<AudioFrame>(frame) : std::nullopt;
  }
  // Position of the next frame to read (0 .. 2·capacity − 1).
  [[nodiscard]] std::size_t position() const noexcept { return head_; }
  [[nodiscard]] std::size_t capacity() const noexcept { return ring_->capacity; }

 private:
  friend std::pair<FrameProducer, FrameConsumer> make_frame_ring(std::size_t capacity);
  explicit FrameConsumer(std::shared_ptr<detail::FrameRingState> ring) : ring_(std::move(ring)) {}
  std::shared_ptr<detail::FrameRingState> ring_;
  std::size_t head_ = 0;
  std::size_t cached_tail_ = 0;
};

// A new ring of `capacity` slots (at least 1), its two halves.
inline std::pair<FrameProducer, FrameConsumer> make_frame_ring(std::size_t capacity) {
  auto ring = std::make_shared<detail::FrameRingState>(capacity == 0 ? 1 : capacity);
  return {FrameProducer(ring), FrameConsumer(ring)};
}

}  // namespace board

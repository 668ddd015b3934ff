#include "src/browser/browser_screencast.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "src/browser/browser_image_decoder.h"
#include "src/base/engine_log.h"

namespace dzengine {
namespace {

constexpr DWORD kDecoderStopMs = 3000;
// Two decoders keep large windows (full HD) at 60 pictures a second under Wine.
constexpr int kDecoders = 2;
// The quality of the JPEG frames of motion: solid colours stay within a few levels.
constexpr int kJpegQuality = 80;
// Frames come at the page's CSS size; the cap only guards against absurd sizes.
constexpr int kMaxFrameSide = 8192;
// A lossless frame this large (in base64 characters) that follows the one before this quickly
// means motion that JPEG frames carry at a lower cost.
constexpr size_t kLossyMotionChars = 1u << 20;
constexpr DWORD kMotionGapMs = 100;
// Quiet time after the newest lossy frame after which the lossless picture is asked for, and how
// many times in a row before giving up.
constexpr DWORD kSettleMs = 100;
constexpr int kMaxSettleRestarts = 3;
// The base64 text of a PNG file starts with this (its signature).
constexpr char kPngBase64Prefix[] = "iVBORw0KGgo";
// The watchdog: the first restart when a fresh picture is overdue, doubling intervals up to the
// last one, and at most this many restarts per occasion (about 12 s in all).
constexpr DWORD kRestartFirstMs = 250;
constexpr DWORD kRestartLastMs = 2000;
constexpr int kMaxRestarts = 8;
// Pictures within this many CSS pixels of the viewport's size are of its size (rounding).
constexpr int kSizeSlack = 1;

}  // namespace

ScreencastReceiver::ScreencastReceiver(std::shared_ptr<DevToolsConnection> connection,
                                       std::string session_id,
                                       std::shared_ptr<FrameBuffer> buffer)
    : connection_(std::move(connection)),
      session_id_(std::move(session_id)),
      buffer_(std::move(buffer)) {}

ScreencastReceiver::~ScreencastReceiver() {
  Stop();
}

// The object must already be owned by a shared_ptr, or shared_from_this throws. The listeners hold
// weak references, but each decoder thread holds a strong one until DecoderMain returns, which
// happens only after Stop; dropping the owner's reference alone does not end the threads.
bool ScreencastReceiver::Start() {
  std::weak_ptr<ScreencastReceiver> weak = shared_from_this();
  listeners_.Add(connection_, connection_->AddEventListener(
                                  EventFilter{"Page.screencastFrame", session_id_, false},
                                  CallbackThread::kTransport, [weak](const DevToolsEvent& event) {
                                    if (auto self = weak.lock())
                                      self->OnFrame(event);
                                  }));
  listeners_.Add(connection_, connection_->AddEventListener(
                                  EventFilter{"Page.frameNavigated", session_id_, false},
                                  CallbackThread::kTransport, [weak](const DevToolsEvent& event) {
                                    if (auto self = weak.lock())
                                      self->OnNavigated(event);
                                  }));
  std::shared_ptr<ScreencastReceiver> self = shared_from_this();
  for (int i = 0; i < kDecoders; ++i) {
    auto decoder = std::make_unique<Win32Thread>();
    const bool watches = i == 0;
    if (!decoder->Start([self, watches] { self->DecoderMain(watches); })) {
      LogDebug("browser: a screencast decoder thread could not be started");
      // One decoder is enough to go on with. Threads start in order, so if any runs, the watching
      // one (index 0) does.
      break;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    decoders_.push_back(std::move(decoder));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (decoders_.empty()) {
    listeners_.RemoveAll();
    return false;
  }
  return true;
}

void ScreencastReceiver::Request() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    MarkDue(true);
  }
  wake_.notify_all();
  bool lossless = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lossless = lossless_wanted_;
  }
  SendStart(lossless);
}

// Sends nothing itself: Chromium gets the first watchdog delay to deliver a picture of the new
// size unasked. Before the first picture the shown size is 0 x 0, so any known size within the cap
// marks one as due.
void ScreencastReceiver::ExpectSize(int width, int height) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    want_width_ = width;
    want_height_ = height;
    if (!FitsViewport(shown_width_, shown_height_))
      MarkDue(true);
  }
  wake_.notify_all();
}

void ScreencastReceiver::SendStart(bool lossless) {
  Json params = {{"format", lossless ? "png" : "jpeg"},
                 {"maxWidth", kMaxFrameSide},
                 {"maxHeight", kMaxFrameSide},
                 {"everyNthFrame", 1},
                 {"sendLastFrame", true}};
  if (!lossless)
    params["quality"] = kJpegQuality;
  connection_->SendCommand("Page.stopScreencast", nullptr, session_id_, CallbackThread::kIO,
                           nullptr);
  std::weak_ptr<ScreencastReceiver> weak = shared_from_this();
  connection_->SendCommand(
      "Page.startScreencast", std::move(params), session_id_, CallbackThread::kIO,
      [weak](DevToolsResponse response) {
        if (response.ok())
          return;
        LogDebug(response.Describe("Page.startScreencast"));
        // Refused (e.g. while a navigation swaps the page's renderer): no frame comes, so the
        // watchdog starts it again a little later.
        auto self = weak.lock();
        if (!self || response.status != DevToolsResponse::Status::kProtocolError)
          return;
        {
          std::lock_guard<std::mutex> lock(self->mutex_);
          self->MarkDue(false);
        }
        self->wake_.notify_all();
      });
}

void ScreencastReceiver::MarkDue(bool new_occasion) {
  if (new_occasion || !due_)
    restarts_ = 0;
  due_ = true;
  due_since_ = GetTickCount();
  // Frames that have already arrived, even those still being decoded, cannot satisfy this request:
  // with arrived_ at 5, only picture 6 or later does.
  due_after_ = arrived_;
}

bool ScreencastReceiver::FitsViewport(int width, int height) const {
  if (want_width_ <= 0 || want_height_ <= 0 || want_width_ > kMaxFrameSide ||
      want_height_ > kMaxFrameSide) {
    return true;  // not known, or scaled down to the cap
  }
  // With a wanted width of 801, a picture 800 wide fits and one 799 wide does not.
  return std::abs(width - want_width_) <= kSizeSlack &&
         std::abs(height - want_height_) <= kSizeSlack;
}

void ScreencastReceiver::OnPublished(uint64_t number, int width, int height) {
  if (number < shown_number_)
    return;  // the other decoder published a newer one meanwhile
  shown_number_ = number;
  shown_width_ = width;
  shown_height_ = height;
  // A picture of the wrong size starts a new occasion only when none is open. Otherwise a stream
  // of such pictures would keep resetting the count and the delay, and the retry would never come.
  if (!FitsViewport(width, height)) {
    if (!due_)
      MarkDue(true);
  } else if (due_ && number > due_after_) {
    due_ = false;
  }
}

ScreencastReceiver::Restart ScreencastReceiver::NextRestart(DWORD now, DWORD* sleep_ms) {
  *sleep_ms = INFINITE;
  if (lossy_switch_due_)
    return Restart::kLossy;
  if (settle_armed_ && visible_.load()) {
    const DWORD quiet = now - last_arrival_;
    if (quiet >= kSettleMs)
      return Restart::kSettle;
    *sleep_ms = kSettleMs - quiet;
  }
  if (due_ && visible_.load() && restarts_ < kMaxRestarts) {
    const DWORD delay = std::min<DWORD>(kRestartFirstMs << restarts_, kRestartLastMs);
    const DWORD waited = now - due_since_;
    if (waited >= delay)
      return Restart::kRetry;
    *sleep_ms = std::min(*sleep_ms, delay - waited);
  }
  return Restart::kNone;
}

void ScreencastReceiver::Stop() {
  listeners_.RemoveAll();
  std::vector<std::unique_ptr<Win32Thread>> decoders;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
      return;
    stopping_ = true;
    // Moved out so that the joins below run without mutex_, which the decoders need in order to
    // see stopping_. A second call returns above.
    decoders.swap(decoders_);
  }
  wake_.notify_all();
  for (auto& decoder : decoders) {
    if (GetCurrentThreadId() == decoder->id()) {
      decoder->Detach();  // the last reference went on this decoder: it ends by itself
    } else if (!decoder->Join(kDecoderStopMs)) {
      LogDebug("browser: a screencast decoder did not stop in time");
      // A detached decoder still holds its reference to this object, so its members stay valid
      // until it ends.
      decoder->Detach();
    }
  }
}

void ScreencastReceiver::SetVisible(bool visible) {
  bool was_visible = false;
  {
    // Under the lock, so that the watchdog cannot miss the change on its way to sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    was_visible = visible_.exchange(visible);
  }
  wake_.notify_all();
  // Called after the lock is released, because Request takes the same non-recursive mutex. The
  // exchange lets one caller consume the skipped mark.
  if (visible && !was_visible && skipped_.exchange(false))
    Request();
}

void ScreencastReceiver::OnFrame(const DevToolsEvent& event) {
  const auto number = event.params.find("sessionId");
  if (number == event.params.end() || !number->is_number_integer())
    return;  // nothing to acknowledge either
  // Acknowledged even when unusable: an unacknowledged frame holds the screencast back.
  const auto data = event.params.find("data");
  const bool usable = data != event.params.end() && data->is_string();
  const int64_t arrived = TicksNow();
  if (usable)
    buffer_->counters().received.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
      return;
    acks_.push_back(number->get<int>());
    if (usable) {
      if (has_frame_)
        buffer_->counters().dropped.fetch_add(1, std::memory_order_relaxed);
      const std::string& text = data->get_ref<const std::string&>();
      const bool lossless = text.compare(0, sizeof(kPngBase64Prefix) - 1, kPngBase64Prefix) == 0;
      const DWORD now = GetTickCount();
      const bool answer = answer_due_;
      answer_due_ = false;
      if (!lossless) {
        settle_armed_ = true;
      } else {
        settle_armed_ = false;
        settle_restarts_ = 0;
        const bool in_motion = !answer && arrived_ > 0 && now - last_arrival_ < kMotionGapMs;
        if (in_motion && lossless_wanted_ && text.size() >= kLossyMotionChars) {
          lossless_wanted_ = false;
          lossy_switch_due_ = true;
        }
      }
      frame_data_ = text;
      frame_number_ = ++arrived_;
      frame_timing_ = PictureTiming();
      frame_timing_.arrived = arrived;
      frame_timing_.input = buffer_->counters().input_ticks.load(std::memory_order_relaxed);
      frame_timing_.input_sent =
          buffer_->counters().input_sent_ticks.load(std::memory_order_relaxed);
      has_frame_ = true;
      last_arrival_ = now;
    }
  }
  wake_.notify_all();
}

void ScreencastReceiver::OnNavigated(const DevToolsEvent& event) {
  const auto frame = event.params.find("frame");
  // Only child frames carry a parentId; their navigations do not replace the page's picture.
  if (frame == event.params.end() || !frame->is_object() || frame->contains("parentId"))
    return;
  // A new document in the main frame: its pictures are wanted.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    MarkDue(true);
  }
  wake_.notify_all();
}

void ScreencastReceiver::DecoderMain(bool watches) {
  ImageDecoder decoder;
  const bool can_decode = decoder.Init();
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  std::string data;
  std::vector<uint8_t> bytes;
  Picture picture;
  std::vector<int> acks;
  int last_width = 0;
  int last_height = 0;
  for (;;) {
    bool has_frame = false;
    uint64_t number = 0;
    PictureTiming timing;
    Restart restart = Restart::kNone;
    int restart_count = 0;
    bool lossless = true;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      for (;;) {
        if (stopping_)
          return;
        DWORD sleep_ms = INFINITE;
        if (watches) {
          restart = NextRestart(GetTickCount(), &sleep_ms);
          if (restart != Restart::kNone)
            break;
        }
        if (has_frame_ || !acks_.empty())
          break;
        if (sleep_ms == INFINITE)
          wake_.wait(lock);
        else
          wake_.wait_for(lock, std::chrono::milliseconds(sleep_ms));
      }
      if (restart == Restart::kSettle) {
        settle_armed_ = false;
        if (settle_restarts_ >= kMaxSettleRestarts) {
          restart = Restart::kNone;  // no lossless picture comes: the lossy one stays
          LogDebug("browser: no lossless page picture came; the last picture stays lossy");
        } else {
          ++settle_restarts_;
          lossless_wanted_ = true;
          answer_due_ = true;
          MarkDue(false);
        }
      } else if (restart == Restart::kRetry) {
        restart_count = ++restarts_;
        answer_due_ = true;
        due_since_ = GetTickCount();
        due_after_ = arrived_;
      } else if (restart == Restart::kLossy) {
        lossy_switch_due_ = false;
        answer_due_ = true;
      } else {
        acks.swap(acks_);
        if (has_frame_) {
          data.swap(frame_data_);
          number = frame_number_;
          timing = frame_timing_;
          has_frame_ = false;
          has_frame = true;
        }
      }
      lossless = lossless_wanted_;
    }
    if (restart != Restart::kNone) {
      if (restart == Restart::kRetry) {
        LogDebug(
            fmt::format("browser: no up-to-date page picture came; screencast started again "
                        "({} of {})",
                        restart_count, kMaxRestarts));
      }
      SendStart(lossless);
      continue;
    }
    // Acknowledged before decoding, so that Chromium renders the next frame meanwhile.
    for (int ack : acks) {
      connection_->SendCommand("Page.screencastFrameAck", Json{{"sessionId", ack}}, session_id_,
                               CallbackThread::kTransport, nullptr);
    }
    acks.clear();
    if (!has_frame)
      continue;
    if (!visible_.load()) {
      skipped_.store(true);
      continue;
    }
    timing.decode_begin = TicksNow();
    bool decoded = false;
    try {
      decoded = can_decode && DecodeBase64(data, &bytes) &&
                decoder.Decode(bytes.data(), bytes.size(), &picture);
    } catch (const std::bad_alloc&) {
      // A picture too large for the memory left: dropped, the next one may fit.
      LogDebug(fmt::format("browser: no memory for a page picture of {} bytes", data.size()));
      bytes = std::vector<uint8_t>();
      picture = Picture();
    }
    if (!decoded)
      continue;
    timing.decoded = TicksNow();
    buffer_->counters().decode_us.fetch_add(
        static_cast<uint64_t>((timing.decoded - timing.decode_begin) * 1000000 /
                              frequency.QuadPart),
        std::memory_order_relaxed);
    const int width = picture.width;
    const int height = picture.height;
    if (width != last_width || height != last_height) {
      LogDebug(fmt::format("browser: page pictures now {}x{}", width, height));
      last_width = width;
      last_height = height;
    }
    if (!buffer_->Publish(&picture, number, timing)) {
      buffer_->counters().dropped.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      OnPublished(number, width, height);
    }
    if (HWND window = window_.load())
      InvalidateRect(window, nullptr, FALSE);
  }
}

}  // namespace dzengine

/*
 * Carries page pictures from DevTools events to a FrameBuffer through a single waiting slot.
 * OnFrame fills the slot on the transport thread and queues the acknowledgement; the decoder
 * threads take both under mutex_, then acknowledge, decode, publish and invalidate the window
 * without holding it. Start only listens and creates the threads, so Request has to follow before
 * frames come. Request is also called by a decoder after a quiet spell and by SetVisible after a
 * skipped picture.
 */
#include "src/browser_screencast.h"

#include <fmt/format.h>

#include "src/browser_image_decoder.h"
#include "src/engine_log.h"

namespace dzengine {
namespace {

constexpr DWORD kDecoderStopMs = 3000;
// Two decoders keep large windows (full HD) above 30 pictures a second under Wine.
constexpr int kDecoders = 2;
// JPEG keeps frames small; this quality keeps solid colours within a few levels.
constexpr int kJpegQuality = 80;
// Frames come at the page's CSS size; the cap only guards against absurd sizes.
constexpr int kMaxFrameSide = 8192;
// Quiet time after which the current picture is asked for again.
constexpr DWORD kSettleMs = 200;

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

bool ScreencastReceiver::Start() {
  // The listener's weak reference does not keep the receiver alive, but the decoder threads hold
  // strong ones. They loop until stopping_ is set, so the owner has to call Stop and cannot count
  // on the destructor to end them.
  std::weak_ptr<ScreencastReceiver> weak = shared_from_this();
  listener_ =
      connection_->AddEventListener(EventFilter{"Page.screencastFrame", session_id_, false},
                                    CallbackThread::kTransport, [weak](const DevToolsEvent& event) {
                                      if (auto self = weak.lock())
                                        self->OnFrame(event);
                                    });
  std::shared_ptr<ScreencastReceiver> self = shared_from_this();
  for (int i = 0; i < kDecoders; ++i) {
    auto decoder = std::make_unique<Win32Thread>();
    // Only the first decoder watches for the quiet time; the other sleeps until it is notified.
    const bool settles = i == 0;
    if (!decoder->Start([self, settles] { self->DecoderMain(settles); })) {
      LogDebug("browser: a screencast decoder thread could not be started");
      break;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    decoders_.push_back(std::move(decoder));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // One running decoder is enough to go on. With none the listener is removed again, since nothing
  // would take or acknowledge the frames.
  if (decoders_.empty()) {
    connection_->RemoveListener(listener_);
    listener_ = 0;
    return false;
  }
  return true;
}

void ScreencastReceiver::Request() {
  Json params = {{"format", "jpeg"},
                 {"quality", kJpegQuality},
                 {"maxWidth", kMaxFrameSide},
                 {"maxHeight", kMaxFrameSide},
                 {"everyNthFrame", 1}};
  // Stopping first makes the start a fresh one even while a screencast is running, and a fresh
  // start is what brings the current picture again.
  connection_->SendCommand("Page.stopScreencast", nullptr, session_id_, CallbackThread::kIO,
                           nullptr);
  connection_->SendCommand("Page.startScreencast", std::move(params), session_id_,
                           CallbackThread::kIO, [](DevToolsResponse response) {
                             if (!response.ok())
                               LogDebug(response.Describe("Page.startScreencast"));
                           });
}

void ScreencastReceiver::Stop() {
  if (listener_) {
    connection_->RemoveListener(listener_);
    listener_ = 0;
  }
  // The threads are moved out under the lock but joined after it is released: a decoder needs
  // mutex_ to see stopping_, so joining with it held would only run into the time limit. A second
  // Stop returns at the stopping_ check.
  std::vector<std::unique_ptr<Win32Thread>> decoders;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
      return;
    stopping_ = true;
    decoders.swap(decoders_);
  }
  wake_.notify_all();
  // The time limit applies to each decoder in turn, so two stuck ones can hold the caller for up
  // to six seconds.
  for (auto& decoder : decoders) {
    if (GetCurrentThreadId() == decoder->id()) {
      decoder->Detach();  // the last reference went on this decoder: it ends by itself
    } else if (!decoder->Join(kDecoderStopMs)) {
      LogDebug("browser: a screencast decoder did not stop in time");
      decoder->Detach();
    }
  }
}

void ScreencastReceiver::SetVisible(bool visible) {
  // The exchange lets only a change from hidden to visible go further, and skipped_ is read and
  // cleared only then, so one skipped spell leads to one request.
  const bool was_visible = visible_.exchange(visible);
  if (visible && !was_visible && skipped_.exchange(false))
    Request();
}

void ScreencastReceiver::OnFrame(const DevToolsEvent& event) {
  const auto data = event.params.find("data");
  const auto number = event.params.find("sessionId");
  if (data == event.params.end() || !data->is_string() || number == event.params.end() ||
      !number->is_number_integer()) {
    return;
  }
  buffer_->counters().received.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
      return;
    // A frame still in the slot was taken by no decoder and is replaced here. Its number stays in
    // acks_, so Chromium gets an acknowledgement for the dropped frame too.
    if (has_frame_)
      buffer_->counters().dropped.fetch_add(1, std::memory_order_relaxed);
    frame_data_ = data->get_ref<const std::string&>();
    frame_number_ = ++arrived_;
    has_frame_ = true;
    acks_.push_back(number->get<int>());
    // The frame that answers a settle request must not arm the next one, or an unchanging page
    // would be asked for again after every quiet time.
    if (settle_frame_due_)
      settle_frame_due_ = false;
    else
      settle_armed_ = true;
    last_arrival_ = GetTickCount();
  }
  wake_.notify_all();
}

void ScreencastReceiver::DecoderMain(bool settles) {
  ImageDecoder decoder;
  // If this fails the thread still runs, so that frames are acknowledged, but it drops their
  // pictures.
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
    bool settle_now = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      auto ready = [&] { return stopping_ || has_frame_ || !acks_.empty(); };
      while (!ready()) {
        if (!(settles && settle_armed_)) {
          wake_.wait(lock);
          continue;
        }
        // The unsigned difference stays right when GetTickCount wraps to zero. After 150 ms of
        // quiet the wait below lasts another 50 ms; a frame arriving meanwhile moves last_arrival_
        // and the time is worked out anew.
        const DWORD quiet = GetTickCount() - last_arrival_;
        if (quiet >= kSettleMs) {
          settle_armed_ = false;
          settle_frame_due_ = true;
          settle_now = true;
          break;
        }
        wake_.wait_for(lock, std::chrono::milliseconds(kSettleMs - quiet));
      }
      if (stopping_)
        return;
      acks.swap(acks_);
      if (has_frame_) {
        // The swap leaves the previous frame's text in frame_data_, so has_frame_ alone tells
        // whether a picture is waiting.
        data.swap(frame_data_);
        number = frame_number_;
        has_frame_ = false;
        has_frame = true;
      }
    }
    // Sent only now that the lock is released, because OnFrame needs mutex_ on the transport
    // thread.
    if (settle_now) {
      Request();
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
    LARGE_INTEGER begin;
    QueryPerformanceCounter(&begin);
    if (!can_decode || !DecodeBase64(data, &bytes) ||
        !decoder.Decode(bytes.data(), bytes.size(), &picture)) {
      continue;
    }
    LARGE_INTEGER end;
    QueryPerformanceCounter(&end);
    buffer_->counters().decode_us.fetch_add(
        static_cast<uint64_t>((end.QuadPart - begin.QuadPart) * 1000000 / frequency.QuadPart),
        std::memory_order_relaxed);
    if (picture.width != last_width || picture.height != last_height) {
      LogDebug(fmt::format("browser: page pictures now {}x{}", picture.width, picture.height));
      last_width = picture.width;
      last_height = picture.height;
    }
    // With two decoders a newer frame can be finished first; the arrival number lets the buffer
    // turn down the older one.
    if (!buffer_->Publish(&picture, number)) {
      buffer_->counters().dropped.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    // InvalidateRect only marks the window for painting, so the decoder does not wait for it;
    // FALSE leaves the background unerased.
    if (HWND window = window_.load())
      InvalidateRect(window, nullptr, FALSE);
  }
}

}  // namespace dzengine

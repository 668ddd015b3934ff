// Timestamps of page queries at each hop through the engine, for finding where their time goes.
//
// Switched on by the environment variable DOZUREZU_BRIDGE_TRACE naming a file (read when the
// library loads); when off, every call below costs the load of one flag. When on, each query of
// the message router that is answered through the page's binding gets one line in that file once
// its answer has run in the page (appended in batches of kSummaryEvery, each followed by a line
// of medians; the file is not the log, so the library's log level does not change the timing):
//
//   bridge trace: query 12 read 81234567890 ui +0.180 library +0.012 posted +0.041
//       answer +0.502 answering +0.000 written +0.061 ran +0.633 (ms)
//
// "read" is the query's binding event taken from the pipe (performance-counter ticks, the clock
// of QueryPerformanceCounter, so host programs can put their own readings beside it); every
// further figure is the time since the hop before it:
//   ui        the event reaches the engine's UI thread
//   library   the message router hands the query to its handler (the library)
//   posted    the handler has returned (the library has handed it to its home thread)
//   answer    the handler's callback is given the answer (on the thread that answers)
//   answering the router starts writing the answer to the page
//   written   the answer's DevTools command is in the pipe
//   ran       Chromium's reply that the page ran the answer is read from the pipe
#pragma once

#include <cstdint>

namespace dzengine {
namespace bridge_trace {

enum class Hop : int {
  kRead = 0,
  kUi,
  kLibrary,
  kPosted,
  kAnswer,
  kAnswering,
  kWritten,
  kRan,
  kCount,
};

constexpr int kSummaryEvery = 1000;

bool Enabled();
// Performance-counter ticks now (0 when tracing is off).
int64_t Now();

// The binding event being handled on this thread (UI thread, for the time of one call): the
// router takes its times for the query it starts.
class ScopedEvent {
 public:
  ScopedEvent(int64_t read_ticks, int64_t ui_ticks);
  ~ScopedEvent();
  ScopedEvent(const ScopedEvent&) = delete;
  ScopedEvent& operator=(const ScopedEvent&) = delete;

 private:
  int64_t saved_read_;
  int64_t saved_ui_;
};

// The router starts query |query_id| from the event of this thread's ScopedEvent (if any).
void Start(int64_t query_id);
// A later hop of a started query, now.
void Mark(int64_t query_id, Hop hop);

// The answer being written on this thread (for the time of one call): the render side marks
// kWritten for it and hands the returned ticket to the reply of its command.
class ScopedAnswer {
 public:
  explicit ScopedAnswer(int64_t query_id);
  ~ScopedAnswer();
  ScopedAnswer(const ScopedAnswer&) = delete;
  ScopedAnswer& operator=(const ScopedAnswer&) = delete;

 private:
  int64_t saved_;
};
// The query of this thread's ScopedAnswer, 0 when none.
int64_t CurrentAnswer();
// The last hop: logs the query's line and forgets it.
void Finish(int64_t query_id, int64_t ran_ticks);

}  // namespace bridge_trace
}  // namespace dzengine

/*
 * Holds one array of performance-counter ticks per query while it is open and turns finished
 * arrays into text for the trace file. Start fills the first hops from thread-local values set by
 * ScopedEvent, Mark adds later hops, and Finish moves the entry from the open map to the finished
 * list, all under one mutex. The Finish call that fills a batch also formats and writes it, after
 * releasing the mutex; a batch that is not full stays in memory.
 */
#include "src/base/bridge_trace.h"

#include <windows.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace dzengine {
namespace bridge_trace {
namespace {

// Queries started but never finished (never answered, or answered outside the page) are
// forgotten beyond this many.
constexpr size_t kMaxOpen = 20000;
// Indexed by Hop, so the order must follow the enum, and a new hop needs a name here.
constexpr const char* kHopNames[] = {"read",   "ui",        "library", "posted",
                                     "answer", "answering", "written", "ran"};

// The file named by the switch, opened once; null when the switch is off or it cannot be opened.
HANDLE OpenTraceFile() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableW(L"DOZUREZU_BRIDGE_TRACE", path, MAX_PATH);
  // 0 means unset or empty; a path too long for the buffer returns the size it needs, which is at
  // least MAX_PATH.
  if (n == 0 || n >= MAX_PATH)
    return nullptr;
  // Append access without general write access puts each write at the end of the file, and
  // OPEN_ALWAYS keeps what earlier runs wrote.
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

// Must stay above g_enabled: globals of one source file are initialized in order of definition.
const HANDLE g_file = OpenTraceFile();
const bool g_enabled = g_file != nullptr;

void Write(const std::string& text) {
  DWORD written = 0;
  WriteFile(g_file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

double TicksPerMs() {
  static const double per_ms = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart) / 1000.0;
  }();
  return per_ms;
}

using Times = std::array<int64_t, static_cast<size_t>(Hop::kCount)>;

struct State {
  std::mutex mutex;
  std::unordered_map<int64_t, Times> open;
  std::vector<std::pair<int64_t, Times>> finished;  // since the last summary
};

State& TheState() {
  static State* state = new State();  // lives to the end of the process: used from any thread
  return *state;
}

thread_local int64_t t_event_read = 0;
thread_local int64_t t_event_ui = 0;
thread_local int64_t t_answer = 0;

// With 10000 ticks per ms, library 1000, posted 0 and answer 6000, posted gives 0 and answer gives
// 0.5. A hop stamped earlier than the one before it gives a negative figure.
double Delta(const Times& t, size_t hop) {
  // A hop that was not seen (0) counts from the last one that was.
  size_t before = hop - 1;
  while (before > 0 && t[before] == 0)
    --before;
  if (t[hop] == 0 || t[before] == 0)
    return 0;
  return static_cast<double>(t[hop] - t[before]) / TicksPerMs();
}

std::string Line(int64_t query_id, const Times& t) {
  std::string line = fmt::format("bridge trace: query {} read {}", query_id, t[0]);
  for (size_t hop = 1; hop < t.size(); ++hop)
    line += fmt::format(" {} +{:.3f}", kHopNames[hop], Delta(t, hop));
  return line + " (ms)";
}

// Needs at least one entry, since it reads values[size / 2]: of 1000 values, the 501st smallest.
// Unseen hops enter as 0, and the sum adds up medians, so it is not the median of the total times.
std::string Summary(const std::vector<std::pair<int64_t, Times>>& all) {
  std::string line = fmt::format("bridge trace: medians of {} queries:", all.size());
  double total = 0;
  for (size_t hop = 1; hop < static_cast<size_t>(Hop::kCount); ++hop) {
    std::vector<double> values;
    values.reserve(all.size());
    for (const auto& entry : all)
      values.push_back(Delta(entry.second, hop));
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    const double median = values[values.size() / 2];
    total += median;
    line += fmt::format(" {} {:.3f}", kHopNames[hop], median);
  }
  return line + fmt::format(" (sum {:.3f} ms)", total);
}

}  // namespace

bool Enabled() {
  return g_enabled;
}

int64_t Now() {
  if (!g_enabled)
    return 0;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// Saving the previous values lets scopes nest on a thread.
ScopedEvent::ScopedEvent(int64_t read_ticks, int64_t ui_ticks)
    : saved_read_(t_event_read), saved_ui_(t_event_ui) {
  t_event_read = read_ticks;
  t_event_ui = ui_ticks;
}

ScopedEvent::~ScopedEvent() {
  t_event_read = saved_read_;
  t_event_ui = saved_ui_;
}

// Without a ScopedEvent on this thread nothing is stored, and later Mark and Finish calls for the
// id do nothing.
void Start(int64_t query_id) {
  if (!g_enabled || !t_event_read)
    return;
  Times times{};
  times[static_cast<size_t>(Hop::kRead)] = t_event_read;
  times[static_cast<size_t>(Hop::kUi)] = t_event_ui;
  times[static_cast<size_t>(Hop::kLibrary)] = Now();
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.open.size() >= kMaxOpen)
    state.open.clear();
  state.open[query_id] = times;
}

void Mark(int64_t query_id, Hop hop) {
  if (!g_enabled)
    return;
  // Taken before locking, so that waiting for the mutex does not count towards the hop.
  const int64_t now = Now();
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mutex);
  auto it = state.open.find(query_id);
  // The first time recorded for a hop stays; repeated marks are ignored.
  if (it != state.open.end() && it->second[static_cast<size_t>(hop)] == 0)
    it->second[static_cast<size_t>(hop)] = now;
}

ScopedAnswer::ScopedAnswer(int64_t query_id) : saved_(t_answer) {
  t_answer = g_enabled ? query_id : 0;
}

ScopedAnswer::~ScopedAnswer() {
  t_answer = saved_;
}

int64_t CurrentAnswer() {
  return t_answer;
}

void Finish(int64_t query_id, int64_t ran_ticks) {
  if (!g_enabled || !query_id)
    return;
  Times times;
  std::vector<std::pair<int64_t, Times>> summary;
  {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto it = state.open.find(query_id);
    if (it == state.open.end())
      return;
    times = it->second;
    state.open.erase(it);
    times[static_cast<size_t>(Hop::kRan)] = ran_ticks ? ran_ticks : Now();
    state.finished.emplace_back(query_id, times);
    // Swapping empties the shared list under the lock and leaves formatting and file output
    // outside it.
    if (state.finished.size() >= static_cast<size_t>(kSummaryEvery))
      summary.swap(state.finished);
  }
  // Written in batches, so that the file costs the queries being measured little.
  if (summary.empty())
    return;
  std::string lines;
  for (const auto& entry : summary) {
    lines += Line(entry.first, entry.second);
    lines += "\r\n";
  }
  lines += Summary(summary) + "\r\n";
  Write(lines);
}

}  // namespace bridge_trace
}  // namespace dzengine

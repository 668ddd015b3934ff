#include "client/regex/regex_search.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

namespace dz {

namespace regex {

namespace {

using Op = Instruction::Op;

// Kept states take at most about this much memory; then they are dropped and built again.
constexpr size_t kMaxStateBytes = 8 * 1024 * 1024;

constexpr int kUnknown = -1;
constexpr int kFound = -2;
constexpr int kOverBudget = -3;
constexpr int kEndOfText = -1;  // the "byte" after the last one

// What the work costs in steps, about in proportion to its time: a byte through a known state
// costs one step, an instruction followed while a new state is worked out two, and making the
// state (its memory and the lookup of its kernel) 256 more and two per instruction it holds.
constexpr uint64_t kStepsPerInstruction = 2;
constexpr uint64_t kStepsPerNewState = 256;

struct KernelHash {
  size_t operator()(const std::vector<int>& kernel) const {
    size_t hash = 1469598103u;
    for (int at : kernel)
      hash = (hash ^ static_cast<size_t>(at)) * 16777619u;
    return hash;
  }
};

// A state of the automaton: where the instructions stand between two bytes of the text (the
// instructions reached by the bytes so far, and the start, since the expression may begin at
// any byte), and what the assertions need to know of the byte before.
struct State {
  std::vector<int> kernel;  // sorted, distinct
  bool at_begin = false;    // no byte read yet
  bool after_word = false;  // the byte before is a word byte (tracked only for \b and \B)
};

class Automaton {
 public:
  Automaton(const Program& program, uint64_t* steps_left)
      : program_(program),
        classes_(static_cast<size_t>(program.class_count)),
        steps_left_(steps_left),
        seen_(program.instructions.size(), 0) {}

  SearchResult Run(const std::string& text) {
    int state = StateFor({0}, /*at_begin=*/true, /*after_word=*/false);
    if (state == kOverBudget)
      return SearchResult::kOverBudget;
    for (unsigned char byte : text) {
      if (!Spend(1))
        return SearchResult::kOverBudget;
      int next = next_[static_cast<size_t>(state) * classes_ + program_.byte_class[byte]];
      if (next == kUnknown)
        next = Step(state, byte);
      if (next == kFound)
        return SearchResult::kFound;
      if (next == kOverBudget)
        return SearchResult::kOverBudget;
      state = next;
    }
    const int last = Step(state, kEndOfText);
    return last == kFound        ? SearchResult::kFound
           : last == kOverBudget ? SearchResult::kOverBudget
                                 : SearchResult::kNotFound;
  }

 private:
  bool Spend(uint64_t steps) {
    if (*steps_left_ < steps) {
      *steps_left_ = 0;
      return false;
    }
    *steps_left_ -= steps;
    return true;
  }

  static bool Holds(Assertion assertion, bool at_begin, bool after_word, int byte) {
    const bool before_word = byte != kEndOfText && IsWordByte(static_cast<unsigned char>(byte));
    switch (assertion) {
      case Assertion::kBeginText:
        return at_begin;
      case Assertion::kEndText:
        return byte == kEndOfText;
      case Assertion::kWordBoundary:
        return after_word != before_word;
      case Assertion::kNotWordBoundary:
        return after_word == before_word;
    }
    return false;
  }

  // From `state` over `byte` (or the end of the text): the next state, kFound when the
  // expression ends before that byte, kOverBudget; kUnknown at the end of the text otherwise.
  int Step(int state, int byte) {
    const State& from = states_[static_cast<size_t>(state)];
    const bool at_begin = from.at_begin;
    const bool after_word = from.after_word;
    pending_.assign(from.kernel.begin(), from.kernel.end());
    reached_.clear();
    if (++generation_ == 0) {  // the marks wrapped around: clear them once
      std::fill(seen_.begin(), seen_.end(), 0);
      generation_ = 1;
    }
    while (!pending_.empty()) {
      const int at = pending_.back();
      pending_.pop_back();
      if (seen_[static_cast<size_t>(at)] == generation_)
        continue;
      seen_[static_cast<size_t>(at)] = generation_;
      if (!Spend(kStepsPerInstruction))
        return kOverBudget;
      const Instruction& instruction = program_.instructions[static_cast<size_t>(at)];
      switch (instruction.op) {
        case Op::kBytes:
          if (byte != kEndOfText && program_.sets[static_cast<size_t>(instruction.set)].Has(
                                        static_cast<unsigned char>(byte)))
            reached_.push_back(instruction.next);
          break;
        case Op::kSplit:
          pending_.push_back(instruction.other);
          pending_.push_back(instruction.next);
          break;
        case Op::kJump:
          pending_.push_back(instruction.next);
          break;
        case Op::kAssertion:
          if (Holds(instruction.assertion, at_begin, after_word, byte))
            pending_.push_back(instruction.next);
          break;
        case Op::kMatch:
          return kFound;
      }
    }
    if (byte == kEndOfText)
      return kUnknown;
    reached_.push_back(0);
    std::sort(reached_.begin(), reached_.end());
    reached_.erase(std::unique(reached_.begin(), reached_.end()), reached_.end());
    const size_t epoch = epoch_;
    const int next =
        StateFor(reached_, /*at_begin=*/false,
                 program_.uses_word_boundaries && IsWordByte(static_cast<unsigned char>(byte)));
    if (next >= 0 && epoch == epoch_)  // `state` is still kept
      next_[static_cast<size_t>(state) * classes_ +
            program_.byte_class[static_cast<size_t>(byte)]] = next;
    return next;
  }

  // The kept state of `kernel` and the flags, made when there is none; kOverBudget.
  int StateFor(const std::vector<int>& kernel, bool at_begin, bool after_word) {
    key_.assign(kernel.begin(), kernel.end());
    key_.push_back((at_begin ? 1 : 0) | (after_word ? 2 : 0));  // no instruction is negative
    key_.back() = -1 - key_.back();
    auto it = index_.find(key_);
    if (it != index_.end())
      return it->second;
    if (!Spend(kStepsPerNewState + kStepsPerInstruction * kernel.size()))
      return kOverBudget;
    const size_t bytes = classes_ * sizeof(int) + 2 * key_.size() * sizeof(int) + 128;
    if (state_bytes_ + bytes > kMaxStateBytes) {
      states_.clear();
      next_.clear();
      index_.clear();
      state_bytes_ = 0;
      ++epoch_;
    }
    State made;
    made.kernel = kernel;
    made.at_begin = at_begin;
    made.after_word = after_word;
    const int index = static_cast<int>(states_.size());
    states_.push_back(std::move(made));
    next_.resize(next_.size() + classes_, kUnknown);
    index_.emplace(key_, index);
    state_bytes_ += bytes;
    return index;
  }

  const Program& program_;
  const size_t classes_;
  uint64_t* const steps_left_;
  std::vector<State> states_;
  std::vector<int> next_;  // per state, per byte class: the next state or kUnknown
  std::unordered_map<std::vector<int>, int, KernelHash> index_;
  size_t state_bytes_ = 0;
  size_t epoch_ = 0;  // counts the times the kept states were dropped
  std::vector<uint32_t> seen_;
  uint32_t generation_ = 0;
  std::vector<int> pending_;  // reused by every step
  std::vector<int> reached_;
  std::vector<int> key_;
};

}  // namespace

SearchResult Search(const Program& program, const std::string& text, uint64_t* steps_left) {
  if (program.instructions.empty())
    return SearchResult::kNotFound;
  return Automaton(program, steps_left).Run(text);
}

}  // namespace regex

}  // namespace dz

#include "client/regex/regex_program.h"

#include <algorithm>
#include <map>

namespace dz {

namespace regex {

namespace {

using Op = Instruction::Op;

// The instructions `node` takes, or more than `cap` when that is more than `cap`.
size_t SizeOf(const Node& node, size_t cap) {
  auto add = [cap](size_t a, size_t b) { return a + b > cap ? cap + 1 : a + b; };
  auto times = [cap](size_t a, size_t n) {
    if (a == 0 || n == 0)
      return size_t{0};
    return a > (cap + 1) / n ? cap + 1 : std::min(a * n, cap + 1);
  };
  switch (node.kind) {
    case Node::Kind::kEmpty:
      return 0;
    case Node::Kind::kBytes:
    case Node::Kind::kAssertion:
      return 1;
    case Node::Kind::kConcat:
    case Node::Kind::kAlternation: {
      size_t total = 0;
      for (const auto& child : node.children)
        total = add(total, SizeOf(*child, cap));
      if (node.kind == Node::Kind::kAlternation && node.children.size() > 1)
        total = add(total, times(2, node.children.size() - 1));  // a split and a jump each
      return total;
    }
    case Node::Kind::kRepeat: {
      const size_t child = SizeOf(*node.children[0], cap);
      const size_t required = times(child, static_cast<size_t>(node.min));
      if (node.max == Node::kUnbounded)
        return add(required, add(child, 2));  // split, body, jump back
      const size_t optional = times(add(child, 1), static_cast<size_t>(node.max - node.min));
      return add(required, optional);  // a split before each optional copy
    }
  }
  return cap + 1;
}

class Emitter {
 public:
  explicit Emitter(Program* program) : program_(program) {}

  void Emit(const Node& node) {
    switch (node.kind) {
      case Node::Kind::kEmpty:
        return;
      case Node::Kind::kBytes: {
        Instruction bytes;
        bytes.op = Op::kBytes;
        bytes.set = SetIndex(node.bytes);
        Push(bytes);
        return;
      }
      case Node::Kind::kAssertion: {
        Instruction assertion;
        assertion.op = Op::kAssertion;
        assertion.assertion = node.assertion;
        if (node.assertion == Assertion::kWordBoundary ||
            node.assertion == Assertion::kNotWordBoundary)
          program_->uses_word_boundaries = true;
        Push(assertion);
        return;
      }
      case Node::Kind::kConcat:
        for (const auto& child : node.children)
          Emit(*child);
        return;
      case Node::Kind::kAlternation: {
        // split(first, rest); first; jump(end); rest ... the last alternative falls through.
        std::vector<int> jumps;
        for (size_t i = 0; i < node.children.size(); ++i) {
          if (i + 1 == node.children.size()) {
            Emit(*node.children[i]);
            break;
          }
          const int split = Push(Split());
          Emit(*node.children[i]);
          jumps.push_back(Push(Jump()));
          At(split).other = Here();
        }
        for (int jump : jumps)
          At(jump).next = Here();
        return;
      }
      case Node::Kind::kRepeat: {
        const Node& child = *node.children[0];
        for (int i = 0; i < node.min; ++i)
          Emit(child);
        if (node.max == Node::kUnbounded) {
          const int split = Push(Split());
          Emit(child);
          const int jump = Push(Jump());
          At(jump).next = split;
          At(split).other = Here();
          return;
        }
        // Each optional copy may be left out, and with it every later one.
        std::vector<int> splits;
        for (int i = node.min; i < node.max; ++i) {
          splits.push_back(Push(Split()));
          Emit(child);
        }
        for (int split : splits)
          At(split).other = Here();
        return;
      }
    }
  }

  void Finish() {
    Instruction match;
    match.op = Op::kMatch;
    Push(match);
  }

 private:
  static Instruction Split() {
    Instruction split;
    split.op = Op::kSplit;
    return split;
  }
  static Instruction Jump() {
    Instruction jump;
    jump.op = Op::kJump;
    return jump;
  }
  int Here() const { return static_cast<int>(program_->instructions.size()); }
  Instruction& At(int index) { return program_->instructions[static_cast<size_t>(index)]; }
  // Appends `instruction`, going on with the next one; its index.
  int Push(Instruction instruction) {
    const int index = Here();
    instruction.next = index + 1;
    program_->instructions.push_back(instruction);
    return index;
  }
  int SetIndex(const ByteSet& set) {
    auto it = set_indexes_.find(set.bits());
    if (it != set_indexes_.end())
      return it->second;
    const int index = static_cast<int>(program_->sets.size());
    program_->sets.push_back(set);
    set_indexes_.emplace(set.bits(), index);
    return index;
  }

  Program* const program_;
  std::map<std::array<uint64_t, 4>, int> set_indexes_;
};

// Gives bytes in the same sets (and of the same kind for \b and \B) the same class.
void ClassifyBytes(Program* program) {
  std::map<std::vector<bool>, int> classes;
  for (int byte = 0; byte < 256; ++byte) {
    std::vector<bool> signature;
    signature.reserve(program->sets.size() + 1);
    for (const ByteSet& set : program->sets)
      signature.push_back(set.Has(static_cast<unsigned char>(byte)));
    signature.push_back(program->uses_word_boundaries &&
                        IsWordByte(static_cast<unsigned char>(byte)));
    auto it = classes.emplace(std::move(signature), static_cast<int>(classes.size())).first;
    program->byte_class[static_cast<size_t>(byte)] = static_cast<uint8_t>(it->second);
  }
  program->class_count = static_cast<int>(classes.size());
}

}  // namespace

CompileResult Compile(const std::string& pattern, size_t max_instructions) {
  CompileResult result;
  ParseResult parsed = Parse(pattern);
  if (!parsed.tree) {
    result.error = parsed.error;
    return result;
  }
  const size_t size = SizeOf(*parsed.tree, max_instructions);
  if (size + 1 > max_instructions) {
    result.error = "more than " + std::to_string(max_instructions) +
                   " instructions once its counted repeats are written out";
    return result;
  }
  auto program = std::make_shared<Program>();
  program->instructions.reserve(size + 1);
  Emitter emitter(program.get());
  emitter.Emit(*parsed.tree);
  emitter.Finish();
  ClassifyBytes(program.get());
  result.program = std::move(program);
  return result;
}

}  // namespace regex

}  // namespace dz

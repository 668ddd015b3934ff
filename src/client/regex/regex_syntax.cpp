/*
 * Turns the text of a regular expression into a tree of nodes by recursive descent over bytes.
 * Parse runs a Parser, whose methods share one position and one error: Alternation calls
 * Concatenation, which calls Term, which calls Atom, and a group leads back to Alternation.
 * Literals, dots, class escapes and bracket classes all end up as a ByteSet in one kind of node.
 * The first failure stays in the error and the callers unwind with null, so a refused pattern
 * yields no tree.
 */
#include "client/regex/regex_syntax.h"

#include <cstring>

namespace dz {

namespace regex {

namespace {

constexpr int kMaxCount = 100000;
// Each open group adds a round of recursive calls, so this bounds the stack that nested
// parentheses use: 200 levels parse, the 201st is refused.
constexpr int kMaxDepth = 200;

std::unique_ptr<Node> MakeNode(Node::Kind kind) {
  auto node = std::make_unique<Node>();
  node->kind = kind;
  return node;
}

std::unique_ptr<Node> BytesNode(const ByteSet& bytes) {
  auto node = MakeNode(Node::Kind::kBytes);
  node->bytes = bytes;
  return node;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int HexValue(char c) {
  if (IsDigit(c))
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The classes of the C locale, by their [:name:].
bool NamedClass(const std::string& name, ByteSet* set) {
  // Bytes are added to `*set` and nothing already there is removed; an unknown name leaves it
  // untouched. The ranges are spelled out, so no class holds a byte above 0x7F. The short names d,
  // s and w serve ClassEscape, and [:d:], [:s:] and [:w:] are accepted through them too.
  ByteSet digits, lower, upper, space;
  digits.AddRange('0', '9');
  lower.AddRange('a', 'z');
  upper.AddRange('A', 'Z');
  for (char c : std::string(" \t\n\v\f\r"))
    space.Add(static_cast<unsigned char>(c));
  ByteSet alpha = lower;
  alpha.AddSet(upper);
  ByteSet alnum = alpha;
  alnum.AddSet(digits);
  ByteSet graph;
  graph.AddRange(0x21, 0x7E);
  if (name == "alpha") {
    set->AddSet(alpha);
  } else if (name == "digit" || name == "d") {
    set->AddSet(digits);
  } else if (name == "alnum") {
    set->AddSet(alnum);
  } else if (name == "lower") {
    set->AddSet(lower);
  } else if (name == "upper") {
    set->AddSet(upper);
  } else if (name == "space" || name == "s") {
    set->AddSet(space);
  } else if (name == "blank") {
    set->Add(' ');
    set->Add('\t');
  } else if (name == "cntrl") {
    set->AddRange(0, 0x1F);
    set->Add(0x7F);
  } else if (name == "graph") {
    set->AddSet(graph);
  } else if (name == "print") {
    set->AddRange(0x20, 0x7E);
  } else if (name == "punct") {
    for (int c = 0x21; c <= 0x7E; ++c) {
      if (!alnum.Has(static_cast<unsigned char>(c)))
        set->Add(static_cast<unsigned char>(c));
    }
  } else if (name == "xdigit") {
    set->AddSet(digits);
    set->AddRange('a', 'f');
    set->AddRange('A', 'F');
  } else if (name == "w") {
    set->AddSet(alnum);
    set->Add('_');
  } else {
    return false;
  }
  return true;
}

// \d \D \s \S \w \W.
bool ClassEscape(char escape, ByteSet* set) {
  const char* name = nullptr;
  switch (escape) {
    case 'd':
    case 'D':
      name = "d";
      break;
    case 's':
    case 'S':
      name = "s";
      break;
    case 'w':
    case 'W':
      name = "w";
      break;
    default:
      return false;
  }
  // Built apart from `*set` so that the inversion for an upper-case escape touches this class
  // alone. The complement covers all 256 values: \D also matches bytes 0x80 to 0xFF.
  ByteSet named;
  NamedClass(name, &named);
  if (escape >= 'A' && escape <= 'Z')
    named.Invert();
  set->AddSet(named);
  return true;
}

// Single use: Run moves the position through the pattern once and nothing resets it. The pattern
// is held by reference and must outlive the parser. Peek does no bounds check, so AtEnd must be
// ruled out before it, while PeekIs checks for itself.
class Parser {
 public:
  explicit Parser(const std::string& pattern) : p_(pattern) {}

  ParseResult Run() {
    ParseResult result;
    std::unique_ptr<Node> tree = Alternation();
    // Alternation stops without an error only at the end or at a ')' that no group has claimed, so
    // a byte left over here is that parenthesis.
    if (ok() && !AtEnd())
      Fail("unmatched ')'");
    if (!ok()) {
      result.error = error_;
      return result;
    }
    result.tree = std::move(tree);
    return result;
  }

 private:
  bool ok() const { return error_.empty(); }
  bool AtEnd() const { return pos_ >= p_.size(); }
  char Peek() const { return p_[pos_]; }
  bool PeekIs(size_t ahead, char c) const {
    return pos_ + ahead < p_.size() && p_[pos_ + ahead] == c;
  }
  // Only the first reason is kept, as it names where parsing really stopped. An empty error_ means
  // success, and the null result lets node-returning callers fail and return in one statement.
  std::unique_ptr<Node> Fail(const std::string& why) {
    if (error_.empty())
      error_ = why + " at offset " + std::to_string(pos_);
    return nullptr;
  }

  // A pattern without '|' gets no alternation node. Empty branches are kept: "a|" becomes two
  // children, the second a concatenation without children.
  std::unique_ptr<Node> Alternation() {
    std::unique_ptr<Node> first = Concatenation();
    if (!ok() || AtEnd() || Peek() != '|')
      return first;
    std::unique_ptr<Node> alternation = MakeNode(Node::Kind::kAlternation);
    alternation->children.push_back(std::move(first));
    while (ok() && !AtEnd() && Peek() == '|') {
      ++pos_;
      alternation->children.push_back(Concatenation());
    }
    return ok() ? std::move(alternation) : nullptr;
  }

  // Stops before '|' or ')' without consuming it, leaving it to Alternation or Group. With no
  // terms, as in "()", the node has no children.
  std::unique_ptr<Node> Concatenation() {
    std::unique_ptr<Node> concat = MakeNode(Node::Kind::kConcat);
    while (ok() && !AtEnd() && Peek() != '|' && Peek() != ')') {
      std::unique_ptr<Node> term = Term();
      if (!ok())
        return nullptr;
      concat->children.push_back(std::move(term));
    }
    return concat;
  }

  std::unique_ptr<Node> AssertionNode(Assertion assertion) {
    auto node = MakeNode(Node::Kind::kAssertion);
    node->assertion = assertion;
    if (!AtEnd() && std::strchr("*+?{", Peek()))
      return Fail("nothing to repeat");
    return node;
  }

  std::unique_ptr<Node> Term() {
    if (Peek() == '^' || Peek() == '$') {
      const Assertion assertion = Peek() == '^' ? Assertion::kBeginText : Assertion::kEndText;
      ++pos_;
      return AssertionNode(assertion);
    }
    // Read before Atom, because outside a bracket class EscapedByte refuses \b and would take \B
    // as a plain 'B'.
    if (Peek() == '\\' && (PeekIs(1, 'b') || PeekIs(1, 'B'))) {
      const Assertion assertion =
          PeekIs(1, 'b') ? Assertion::kWordBoundary : Assertion::kNotWordBoundary;
      pos_ += 2;
      return AssertionNode(assertion);
    }
    std::unique_ptr<Node> atom = Atom();
    // Each quantifier wraps what has been read so far, so "a{2}*" becomes a repeat of a repeat.
    // The starting bounds, 0 and unbounded, are those of '*'; the other branches change what
    // differs.
    while (ok() && !AtEnd()) {
      int min = 0;
      int max = Node::kUnbounded;
      if (Peek() == '*') {
        ++pos_;
      } else if (Peek() == '+') {
        min = 1;
        ++pos_;
      } else if (Peek() == '?') {
        max = 1;
        ++pos_;
      } else if (Peek() == '{') {
        if (!Counts(&min, &max))
          return nullptr;
      } else {
        break;
      }
      if (!AtEnd() && Peek() == '?')
        ++pos_;  // lazy: it finds the same texts
      auto repeat = MakeNode(Node::Kind::kRepeat);
      repeat->min = min;
      repeat->max = max;
      repeat->children.push_back(std::move(atom));
      atom = std::move(repeat);
    }
    return ok() ? std::move(atom) : nullptr;
  }

  // {n}, {n,} or {n,m} at the current '{'.
  bool Counts(int* min, int* max) {
    // The lower count is required, so {,5} is refused. {3} gives 3 and 3, {3,} gives 3 and
    // kUnbounded, {3,5} gives 3 and 5.
    ++pos_;
    if (!ReadCount(min)) {
      Fail("bad counted repeat");
      return false;
    }
    *max = *min;
    if (!AtEnd() && Peek() == ',') {
      ++pos_;
      *max = Node::kUnbounded;
      if (!AtEnd() && IsDigit(Peek()) && !ReadCount(max)) {
        Fail("bad counted repeat");
        return false;
      }
    }
    // kUnbounded is -1, so it has to be excluded before the comparison, or {2,} would be refused
    // as a maximum below its minimum.
    if (AtEnd() || Peek() != '}' || (*max != Node::kUnbounded && *max < *min)) {
      Fail("bad counted repeat");
      return false;
    }
    ++pos_;
    return true;
  }

  bool ReadCount(int* count) {
    if (AtEnd() || !IsDigit(Peek()))
      return false;
    long value = 0;
    while (!AtEnd() && IsDigit(Peek())) {
      value = value * 10 + (Peek() - '0');
      // Tested after every digit, so the value is at most 100000 before the next multiplication
      // and cannot overflow, however many digits follow.
      if (value > kMaxCount)
        return false;
      ++pos_;
    }
    *count = static_cast<int>(value);
    return true;
  }

  // Needs a byte at the position. '|' and ')' do not arrive here because Concatenation stops at
  // them, while ']' and '}' fall to the default and match themselves.
  std::unique_ptr<Node> Atom() {
    const char c = Peek();
    switch (c) {
      case '(':
        return Group();
      case '.': {
        ++pos_;
        ByteSet dot;  // every byte but the line ends
        dot.AddRange(0, '\n' - 1);
        dot.AddRange('\n' + 1, '\r' - 1);
        dot.AddRange('\r' + 1, 0xFF);
        return BytesNode(dot);
      }
      case '[':
        return Bracket();
      case '\\':
        return Escape();
      case '*':
      case '+':
      case '?':
      case '{':
        return Fail("nothing to repeat");
      default: {
        ++pos_;
        ByteSet one;
        one.Add(static_cast<unsigned char>(c));
        return BytesNode(one);
      }
    }
  }

  std::unique_ptr<Node> Group() {
    ++pos_;
    if (PeekIs(0, '?')) {
      if (PeekIs(1, ':'))
        pos_ += 2;
      else if (PeekIs(1, '=') || PeekIs(1, '!'))
        return Fail("lookahead is not supported");
      else
        return Fail("unknown group");
    }
    if (++depth_ > kMaxDepth)
      return Fail("groups nested too deeply");
    std::unique_ptr<Node> inner = Alternation();
    --depth_;
    if (!ok())
      return nullptr;
    if (AtEnd() || Peek() != ')')
      return Fail("missing ')'");
    ++pos_;
    return inner;
  }

  // After a backslash outside a class.
  std::unique_ptr<Node> Escape() {
    ++pos_;
    if (AtEnd())
      return Fail("backslash at the end");
    const char escape = p_[pos_++];
    ByteSet set;
    // Class escapes go first, because EscapedByte would accept 'd' or 'W' as that literal letter.
    if (ClassEscape(escape, &set))
      return BytesNode(set);
    unsigned char byte = 0;
    if (!EscapedByte(escape, /*in_class=*/false, &byte))
      return nullptr;
    set.Add(byte);
    return BytesNode(set);
  }

  // The byte of a one-byte escape (the character after the backslash already read).
  bool EscapedByte(char escape, bool in_class, unsigned char* byte) {
    switch (escape) {
      case '0':
        *byte = 0;
        return true;
      case 'f':
        *byte = '\f';
        return true;
      case 'n':
        *byte = '\n';
        return true;
      case 'r':
        *byte = '\r';
        return true;
      case 't':
        *byte = '\t';
        return true;
      case 'v':
        *byte = '\v';
        return true;
      case 'b':
        if (!in_class) {  // a word boundary there, read before
          Fail("misplaced \\b");
          return false;
        }
        *byte = '\b';
        return true;
      case 'c':
        // Keeping the low five bits makes both cases of a letter agree: 'J' (0x4A) and 'j' (0x6A)
        // give 0x0A.
        if (AtEnd() || !IsLetter(Peek())) {
          Fail("bad \\c escape");
          return false;
        }
        *byte = static_cast<unsigned char>(p_[pos_++] & 0x1F);
        return true;
      case 'x':
      case 'u': {
        const int digits = escape == 'x' ? 2 : 4;
        int value = 0;
        for (int i = 0; i < digits; ++i) {
          const int hex = AtEnd() ? -1 : HexValue(Peek());
          if (hex < 0) {
            Fail("bad hexadecimal escape");
            return false;
          }
          value = value * 16 + hex;
          ++pos_;
        }
        if (value > 0xFF) {
          Fail("\\u escape beyond one byte");
          return false;
        }
        *byte = static_cast<unsigned char>(value);
        return true;
      }
      default:
        // '0' has its own case above, so this refuses \1 to \9. Other characters, unknown letters
        // included, stand for themselves.
        if (IsDigit(escape)) {
          Fail("back-references are not supported");
          return false;
        }
        *byte = static_cast<unsigned char>(escape);
        return true;
    }
  }

  struct ClassItem {
    bool is_set = false;
    ByteSet set;
    unsigned char byte = 0;
  };

  bool Item(ClassItem* item) {
    if (Peek() == '[' && PeekIs(1, ':')) {
      const size_t end = p_.find(":]", pos_ + 2);
      if (end == std::string::npos) {
        Fail("bad class name");
        return false;
      }
      // For "[[:digit:]]" the position is 1 and the ":]" is at 8, so the name is the 5 bytes from
      // 3, and reading resumes at 10, the ']' that closes the whole class.
      const std::string name = p_.substr(pos_ + 2, end - pos_ - 2);
      item->is_set = true;
      if (!NamedClass(name, &item->set)) {
        Fail("unknown class [:" + name + ":]");
        return false;
      }
      pos_ = end + 2;
      return true;
    }
    if (Peek() == '[' && (PeekIs(1, '.') || PeekIs(1, '='))) {
      Fail("collating elements are not supported");
      return false;
    }
    if (Peek() == '\\') {
      ++pos_;
      if (AtEnd()) {
        Fail("backslash at the end");
        return false;
      }
      const char escape = p_[pos_++];
      if (ClassEscape(escape, &item->set)) {
        item->is_set = true;
        return true;
      }
      return EscapedByte(escape, /*in_class=*/true, &item->byte);
    }
    item->byte = static_cast<unsigned char>(p_[pos_++]);
    return true;
  }

  // Gathers the union of the members and inverts once at the end, so [^a-z0] excludes them all. []
  // matches no byte and [^] matches every byte.
  std::unique_ptr<Node> Bracket() {
    ++pos_;
    bool negate = false;
    if (!AtEnd() && Peek() == '^') {
      negate = true;
      ++pos_;
    }
    ByteSet set;
    for (;;) {
      if (AtEnd())
        return Fail("missing ']'");
      if (Peek() == ']') {  // also right after '[': an empty class
        ++pos_;
        break;
      }
      ClassItem first;
      if (!Item(&first))
        return nullptr;
      // A '-' makes a range only when something other than ']' follows: in [a-z] it does, in [a-]
      // it is a literal. In [-a] it is read as the first item, so it is literal too.
      const bool range = !AtEnd() && Peek() == '-' && pos_ + 1 < p_.size() && !PeekIs(1, ']');
      if (!range) {
        if (first.is_set)
          set.AddSet(first.set);
        else
          set.Add(first.byte);
        continue;
      }
      ++pos_;
      ClassItem last;
      if (!Item(&last))
        return nullptr;
      if (first.is_set || last.is_set || first.byte > last.byte)
        return Fail("bad range");
      set.AddRange(first.byte, last.byte);
    }
    if (negate)
      set.Invert();
    return BytesNode(set);
  }

  const std::string& p_;
  size_t pos_ = 0;
  int depth_ = 0;
  std::string error_;
};

}  // namespace

void ByteSet::AddRange(unsigned char first, unsigned char last) {
  // The int counter can pass 0xFF; an unsigned char would wrap to 0 and never end the loop when
  // `last` is 0xFF.
  for (int b = first; b <= last; ++b)
    Add(static_cast<unsigned char>(b));
}

void ByteSet::AddSet(const ByteSet& other) {
  for (size_t i = 0; i < bits_.size(); ++i)
    bits_[i] |= other.bits_[i];
}

void ByteSet::Invert() {
  for (auto& word : bits_)
    word = ~word;
}

ParseResult Parse(const std::string& pattern) {
  return Parser(pattern).Run();
}

bool IsWordByte(unsigned char byte) {
  return IsLetter(static_cast<char>(byte)) || IsDigit(static_cast<char>(byte)) || byte == '_';
}

}  // namespace regex

}  // namespace dz

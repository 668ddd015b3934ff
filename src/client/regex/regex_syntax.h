// The syntax of the regular expressions hosts give as URL patterns: ECMAScript, as std::regex
// reads it with its default flags (case-sensitive, no multi-line anchors), over bytes.
//
// Everything that only says whether the expression occurs in a text is read: alternatives,
// groups (capturing or not), greedy and lazy quantifiers including counted ones ({n}, {n,},
// {n,m}), '.', classes with ranges, escapes and [:name:] classes, ^ and $ (start and end of the
// text), \b and \B. Back-references and lookahead cannot be decided in one pass over the text
// and are refused, as are malformed expressions.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dz {

namespace regex {

// A set of byte values.
class ByteSet {
 public:
  void Add(unsigned char byte) { bits_[byte >> 6] |= uint64_t{1} << (byte & 63); }
  void AddRange(unsigned char first, unsigned char last);
  void AddSet(const ByteSet& other);
  void Invert();
  bool Has(unsigned char byte) const { return (bits_[byte >> 6] >> (byte & 63)) & 1; }
  bool operator==(const ByteSet& other) const { return bits_ == other.bits_; }
  const std::array<uint64_t, 4>& bits() const { return bits_; }

 private:
  std::array<uint64_t, 4> bits_{};
};

enum class Assertion : uint8_t {
  kBeginText,        // ^
  kEndText,          // $
  kWordBoundary,     // \b
  kNotWordBoundary,  // \B
};

struct Node {
  enum class Kind { kEmpty, kBytes, kAssertion, kConcat, kAlternation, kRepeat };
  static constexpr int kUnbounded = -1;

  Kind kind = Kind::kEmpty;
  ByteSet bytes;                                // kBytes: the bytes it matches (one of them)
  Assertion assertion = Assertion::kBeginText;  // kAssertion
  std::vector<std::unique_ptr<Node>> children;  // kConcat, kAlternation; kRepeat: one child
  int min = 0;                                  // kRepeat
  int max = kUnbounded;                         // kRepeat
};

struct ParseResult {
  std::unique_ptr<Node> tree;  // null when the expression was refused
  std::string error;           // why, when it was refused
};

// Reads `pattern`. Counts of counted repeats above 100000 are refused.
ParseResult Parse(const std::string& pattern);

// True for the bytes \w matches: letters, digits and '_'.
bool IsWordByte(unsigned char byte);

}  // namespace regex

}  // namespace dz

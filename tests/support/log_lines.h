// What tests ask of the lines a log capture kept: the first line with a text, whether one line
// holds a level and a text, all of them for a failure message. |Capture| has
// `std::vector<std::string> lines() const`.
#pragma once

#include <string>
#include <vector>

namespace testlog {

template <typename Capture>
class LogLines {
 public:
  // Index of the first line containing |text| at or after |from|, or -1.
  int Find(const std::string& text, int from = 0) const {
    const std::vector<std::string> all = Lines();
    for (int i = from < 0 ? 0 : from; i < static_cast<int>(all.size()); ++i) {
      if (all[i].find(text) != std::string::npos)
        return i;
    }
    return -1;
  }
  bool Contains(const std::string& text) const { return Find(text) >= 0; }
  // True when one line holds both texts (e.g. "ERROR" and a part of the message).
  bool Contains(const std::string& level, const std::string& text) const {
    for (const std::string& line : Lines()) {
      if (line.find(level) != std::string::npos && line.find(text) != std::string::npos)
        return true;
    }
    return false;
  }
  // Every line, each ending in "\n".
  std::string All() const {
    std::string all;
    for (const std::string& line : Lines())
      all += line + "\n";
    return all;
  }

 private:
  std::vector<std::string> Lines() const { return static_cast<const Capture*>(this)->lines(); }
};

}  // namespace testlog

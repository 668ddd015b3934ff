// CefCommandLine: a program, its switches in the order they were first given, and arguments.
//
// Switch names are stored without their leading dashes and in lower case (as Chromium does on
// Windows), so "--Plugin-Policy", "-plugin-policy" and "plugin-policy" name one switch. A switch
// given again keeps its first position and takes the new value.
#include <algorithm>
#include <utility>
#include <vector>

#include "include/cef_command_line.h"
#include "src/base/command_line_quote.h"

namespace {

// Only A to Z are folded, so names that differ in the case of other letters stay different. All
// leading dashes go, however many there are.
std::wstring NormalizeSwitchName(const std::wstring& name) {
  size_t start = 0;
  while (start < name.size() && name[start] == L'-')
    ++start;
  std::wstring out = name.substr(start);
  for (wchar_t& c : out) {
    if (c >= L'A' && c <= L'Z')
      c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return out;
}

// Splits a command line into words with the rules of Windows programs: white space separates,
// double quotes group, 2n backslashes before a quote give n backslashes and a quote that groups,
// 2n+1 give n backslashes and a literal quote; other backslashes are literal.
std::vector<std::wstring> SplitWords(const std::wstring& text) {
  std::vector<std::wstring> words;
  std::wstring word;
  // Kept apart from word.empty() so that a pair of quotes with nothing between them still yields
  // an empty word.
  bool in_word = false;
  bool quoted = false;
  size_t i = 0;
  while (i < text.size()) {
    const wchar_t c = text[i];
    if (c == L'\\') {
      size_t n = 0;
      while (i < text.size() && text[i] == L'\\') {
        ++n;
        ++i;
      }
      // With three backslashes and a quote, one backslash and a literal quote are added and the
      // quote is consumed here. With two, one backslash is added and the quote is left for the
      // next pass, which toggles |quoted|.
      if (i < text.size() && text[i] == L'"') {
        word.append(n / 2, L'\\');
        if (n % 2 == 1) {
          word.push_back(L'"');
          ++i;
        }
      } else {
        word.append(n, L'\\');
      }
      in_word = true;
      continue;
    }
    if (c == L'"') {
      if (quoted && i + 1 < text.size() && text[i + 1] == L'"') {
        word.push_back(L'"');  // "" inside quotes is a literal quote
        i += 2;
        continue;
      }
      quoted = !quoted;
      in_word = true;
      ++i;
      continue;
    }
    if (!quoted && (c == L' ' || c == L'\t' || c == L'\n' || c == L'\r')) {
      if (in_word) {
        words.push_back(std::move(word));
        // A moved-from string has an unspecified value, so it is emptied before the next word is
        // collected.
        word.clear();
        in_word = false;
      }
      ++i;
      continue;
    }
    word.push_back(c);
    in_word = true;
    ++i;
  }
  // The end of the text also ends a word whose quotation mark was never closed.
  if (in_word)
    words.push_back(std::move(word));
  return words;
}

class CommandLineImpl : public CefCommandLine {
 public:
  CommandLineImpl() = default;

  bool IsValid() override { return true; }
  CefRefPtr<CefCommandLine> Copy() override {
    CefRefPtr<CommandLineImpl> copy(new CommandLineImpl());
    copy->program_ = program_;
    copy->switches_ = switches_;
    copy->arguments_ = arguments_;
    return copy.get();
  }
  // Replaces everything held before, even when the new text has no words. The first word is the
  // program, whatever it looks like; a leading dash there does not make it a switch.
  void InitFromString(const CefString& command_line) override {
    program_.clear();
    switches_.clear();
    arguments_.clear();
    const std::vector<std::wstring> words = SplitWords(command_line.ToWString());
    if (words.empty())
      return;
    program_ = words[0];
    bool switches_done = false;
    for (size_t i = 1; i < words.size(); ++i) {
      const std::wstring& word = words[i];
      // Only the first "--" is a separator. A later one is stored as an argument like any other
      // word.
      if (!switches_done && word == L"--") {
        switches_done = true;
        continue;
      }
      // A lone "-" is too short to be a switch and becomes an argument.
      if (!switches_done && word.size() > 1 && word[0] == L'-') {
        // The first equals sign divides name and value, so "--A=b=C" stores "a" with the value
        // "b=C"; the value keeps its case.
        const size_t eq = word.find(L'=');
        if (eq == std::wstring::npos)
          Append(word, std::wstring());
        else
          Append(word.substr(0, eq), word.substr(eq + 1));
        continue;
      }
      arguments_.push_back(word);
    }
  }
  // Each switch is quoted as one word together with its value: the name "dir" with the value "a b"
  // is written as "--dir=a b" inside one pair of quotation marks. An empty value is written
  // without the equals sign, which InitFromString reads back as empty too.
  CefString GetCommandLineString() override {
    std::wstring out = dzengine::QuoteCommandLineWord(program_);
    for (const auto& sw : switches_) {
      std::wstring text = L"--" + sw.first;
      if (!sw.second.empty())
        text += L"=" + sw.second;
      out += L" " + dzengine::QuoteCommandLineWord(text);
    }
    if (!arguments_.empty()) {
      // Without this separator an argument such as "-x" would come back from InitFromString as a
      // switch.
      out += L" --";
      for (const auto& argument : arguments_)
        out += L" " + dzengine::QuoteCommandLineWord(argument);
    }
    return out;
  }
  CefString GetProgram() override { return program_; }
  void SetProgram(const CefString& program) override { program_ = program.ToWString(); }
  bool HasSwitches() override { return !switches_.empty(); }
  bool HasSwitch(const CefString& name) override {
    return Find(NormalizeSwitchName(name.ToWString())) != switches_.end();
  }
  CefString GetSwitchValue(const CefString& name) override {
    auto it = Find(NormalizeSwitchName(name.ToWString()));
    return it == switches_.end() ? CefString() : CefString(it->second);
  }
  void GetSwitches(SwitchMap& switches) override {
    switches.clear();
    for (const auto& sw : switches_)
      switches[CefString(sw.first)] = CefString(sw.second);
  }
  void AppendSwitch(const CefString& name) override { Append(name.ToWString(), std::wstring()); }
  void AppendSwitchWithValue(const CefString& name, const CefString& value) override {
    Append(name.ToWString(), value.ToWString());
  }
  bool HasArguments() override { return !arguments_.empty(); }
  void GetArguments(ArgumentList& arguments) override {
    arguments.assign(arguments_.begin(), arguments_.end());
  }
  void AppendArgument(const CefString& argument) override {
    arguments_.push_back(argument.ToWString());
  }
  // The texts have the "--name=value" form of GetCommandLineString but are not quoted, so they
  // cannot simply be joined into a command line when a value holds spaces.
  std::vector<CefString> GetSwitchesInOrder() override {
    std::vector<CefString> out;
    out.reserve(switches_.size());
    for (const auto& sw : switches_) {
      std::wstring text = L"--" + sw.first;
      if (!sw.second.empty())
        text += L"=" + sw.second;
      out.emplace_back(std::move(text));
    }
    return out;
  }

 private:
  using Switches = std::vector<std::pair<std::wstring, std::wstring>>;

  // |normalized| must have been through NormalizeSwitchName: a name with dashes or capitals
  // matches nothing. The iterator is good only until a switch is added or the list is replaced.
  Switches::iterator Find(const std::wstring& normalized) {
    return std::find_if(switches_.begin(), switches_.end(),
                        [&](const auto& sw) { return sw.first == normalized; });
  }
  // A name that is empty once its dashes are gone is no switch and is dropped.
  void Append(const std::wstring& name, const std::wstring& value) {
    std::wstring normalized = NormalizeSwitchName(name);
    if (normalized.empty())
      return;
    auto it = Find(normalized);
    if (it != switches_.end())
      it->second = value;
    else
      switches_.emplace_back(std::move(normalized), value);
  }

  std::wstring program_;
  Switches switches_;
  std::vector<std::wstring> arguments_;

  IMPLEMENT_REFCOUNTING(CommandLineImpl);
};

}  // namespace

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() {
  CefRefPtr<CommandLineImpl> command_line(new CommandLineImpl());
  return command_line.get();
}

namespace dzengine {

// The inverse of SplitWords for one word. Backslashes are counted and held back until the
// character behind them is known, since their number matters only before a quotation mark.
std::wstring QuoteCommandLineWord(const std::wstring& word) {
  // An empty word must be quoted or it would vanish between the spaces. Backslashes alone need no
  // quoting, because without a quotation mark behind them they are literal.
  if (!word.empty() && word.find_first_of(L" \t\n\r\"") == std::wstring::npos)
    return word;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // One backslash before a quotation mark becomes three: two that read back as one, and one
      // that makes the mark literal.
      out.append(backslashes * 2 + 1, L'\\');
      out.push_back(L'"');
    } else {
      out.append(backslashes, L'\\');
      out.push_back(c);
    }
    backslashes = 0;
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

}  // namespace dzengine

/*
 * Reads the JSON text of one popup report into a PopupReport, or refuses it with a short reason
 * for the log. ParsePopupReport checks size, JSON shape and token before it looks at the event; a
 * "gone" report is complete there, while an "open" one goes on to its kind. Lists then pass
 * through ReadItems, and pickers keep four attribute texts. A refusal can come after some fields
 * are filled, so the result counts only when the function returns true.
 */
#include "src/features/popups/popup_report.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "include/internal/cef_string.h"
#include "src/base/json_read.h"

namespace dzengine {
namespace popups {
namespace {

using Json = nlohmann::json;

bool KindOf(const std::string& name, PopupKind* kind) {
  static const struct {
    const char* name;
    PopupKind kind;
  } kKinds[] = {
      {"select", PopupKind::kSelect}, {"date", PopupKind::kDate},
      {"time", PopupKind::kTime},     {"datetime-local", PopupKind::kDateTimeLocal},
      {"month", PopupKind::kMonth},   {"week", PopupKind::kWeek},
      {"color", PopupKind::kColor},
  };
  for (const auto& entry : kKinds) {
    if (name == entry.name) {
      *kind = entry.kind;
      return true;
    }
  }
  return false;
}

std::wstring Label(const std::string& utf8) {
  std::wstring text = cef_string_util::Utf8ToWide(utf8);
  // The script already shortens labels to 500 characters or fewer plus an ellipsis, so this cut
  // acts only on other input: 1200 characters become 1000 and the ellipsis.
  if (text.size() > kMaxLabelChars) {
    text.resize(kMaxLabelChars);
    text += L"\u2026";
  }
  // Line breaks and tabs would break a one-line entry.
  std::replace_if(
      text.begin(), text.end(), [](wchar_t c) { return c == L'\r' || c == L'\n' || c == L'\t'; },
      L' ');
  return text;
}

int ClampedInt(const Json& value, int fallback) {
  if (!value.is_number())
    return fallback;
  const double number = value.get<double>();
  // The range is tested before the cast because converting a double that int cannot hold is
  // undefined. -1 passes since it stands for "none"; fractions are cut off, so 3.7 gives 3.
  if (!std::isfinite(number) || number < -1 || number > 1e9)
    return fallback;
  return static_cast<int>(number);
}

// Entries beyond kMaxListItems are dropped and the list still opens, but a single malformed entry
// among those read refuses the whole report.
bool ReadItems(const Json& list, PopupReport* report, std::string* error) {
  if (!list.is_array()) {
    *error = "a list without items";
    return false;
  }
  const size_t count = std::min(list.size(), kMaxListItems);
  report->items.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const Json& entry = list[i];
    if (!entry.is_array() || entry.size() < 4 || !entry[0].is_string() || !entry[1].is_string()) {
      *error = "a list entry that is not [kind, label, disabled, index]";
      return false;
    }
    ListItem item;
    const std::string kind = entry[0].get<std::string>();
    if (kind != "o" && kind != "g") {
      *error = "a list entry of unknown kind";
      return false;
    }
    item.group = kind == "g";
    item.label = Label(entry[1].get<std::string>());
    // The script sends 0 or 1; a JSON true counts too, and a value of another type leaves the
    // entry enabled.
    item.disabled = entry[2].is_number() ? entry[2].get<double>() != 0 : entry[2] == true;
    item.option_index = item.group ? -1 : ClampedInt(entry[3], -1);
    // The script finds the chosen option by this index, so an option without one could never be
    // applied.
    if (!item.group && item.option_index < 0) {
      *error = "an option without its index";
      return false;
    }
    report->items.push_back(std::move(item));
  }
  return true;
}

}  // namespace

std::wstring FirstFontFamily(const std::string& css_families) {
  std::string name = css_families.substr(0, css_families.find(','));
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '"' || c == '\''; };
  while (!name.empty() && blank(name.front()))
    name.erase(name.begin());
  while (!name.empty() && blank(name.back()))
    name.pop_back();
  static const struct {
    const char* css;
    const wchar_t* windows;
  } kGeneric[] = {
      {"serif", L"Times New Roman"}, {"sans-serif", L"Arial"},   {"monospace", L"Courier New"},
      {"cursive", L"Comic Sans MS"}, {"system-ui", L"Segoe UI"}, {"-apple-system", L"Segoe UI"},
      {"ui-monospace", L"Consolas"},
  };
  for (const auto& generic : kGeneric) {
    if (name == generic.css)
      return generic.windows;
  }
  // The size is in UTF-8 bytes, which are never fewer than the wide characters they turn into, so
  // a name that passes here fits. A longer one gives an empty family.
  if (name.size() > 31)  // LOGFONT's face name holds 31 characters
    return std::wstring();
  return cef_string_util::Utf8ToWide(name);
}

bool ParsePopupReport(const std::string& payload, PopupReport* report, std::string* error) {
  *report = PopupReport();
  // Checked before parsing, so that an oversized text costs no parsing time or memory.
  if (payload.size() > kMaxReportBytes) {
    *error = "a report of " + std::to_string(payload.size()) + " bytes";
    return false;
  }
  // With exceptions off, a syntax error gives a discarded value, which is not an object either, so
  // the next test catches both cases.
  const Json json = Json::parse(payload, nullptr, false);
  if (!json.is_object()) {
    *error = "a report that is not a JSON object";
    return false;
  }
  const Json* token = json_read::Member(json, "k");
  // The script counts its tokens up from 1, so zero and negative numbers never name a popup.
  if (!token || !token->is_number_integer() || token->get<int64_t>() <= 0) {
    *error = "a report without its token";
    return false;
  }
  report->token = token->get<int64_t>();
  const std::string event = json_read::String(json, "e");
  if (event == "gone") {
    report->event = PopupReport::Event::kGone;
    return true;
  }
  if (event != "open") {
    *error = "a report of unknown event \"" + event.substr(0, 40) + "\"";
    return false;
  }
  if (!KindOf(json_read::String(json, "t"), &report->kind)) {
    *error = "a report of unknown kind \"" + json_read::String(json, "t").substr(0, 40) + "\"";
    return false;
  }
  report->chromium_open = json_read::Int(json, "c") != 0;
  if (report->kind == PopupKind::kSelect) {
    const Json* items = json_read::Member(json, "items");
    // Missing items are passed on as a JSON null, which ReadItems refuses with its own message.
    if (!ReadItems(items ? *items : Json(), report, error))
      return false;
    report->selected_option = ClampedInt(json.value("sel", Json(-1)), -1);
    report->total_options = std::max(0, ClampedInt(json.value("total", Json(0)), 0));
    const Json& font = json_read::Object(json, "font");
    report->font.family = FirstFontFamily(json_read::String(font, "family"));
    const double size = json_read::Double(font, "size", 13);
    // Sizes are held between 6 and 200 CSS pixels: 2 becomes 6 and 300 becomes 200. The weight
    // below is held between 100 and 900 in the same way.
    report->font.size_css = std::isfinite(size) ? std::min(std::max(size, 6.0), 200.0) : 13;
    report->font.weight = static_cast<int>(
        std::min<int64_t>(std::max<int64_t>(json_read::Int(font, "weight", 400), 100), 900));
    report->font.right_to_left = json_read::Bool(font, "rtl");
    return true;
  }
  // Picker values are short texts; anything longer is not one.
  const auto attribute = [&](const char* name) {
    // An overlong text becomes empty, as if the attribute were not set, and the report itself is
    // still accepted.
    std::string text = json_read::String(json, name);
    return text.size() > 64 ? std::string() : text;
  };
  report->value = attribute("value");
  report->min = attribute("min");
  report->max = attribute("max");
  report->step = attribute("step");
  return true;
}

}  // namespace popups
}  // namespace dzengine

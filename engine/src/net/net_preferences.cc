/*
 * Serves preference reads and writes from a fixed table of names, types and defaults, with a map
 * of set values laid over it. Both reads and writes look the name up in the table first, so a name
 * outside it can be neither read nor stored. Values are copied on the way in and on the way out
 * while the mutex is held, so a caller and the store do not work on the same object. Each store
 * has its own map, and one store for the whole process is made on first use.
 */
#include "src/net/net_preferences.h"

#include <map>
#include <mutex>

namespace dzengine {
namespace {

struct Known {
  const char* name;
  CefValueType type;
  int default_int;  // also the default of booleans
  const char* default_string;
};

// The preferences an embedder commonly sets.
constexpr Known kKnown[] = {
    {"profile.default_content_setting_values.plugins", VTYPE_INT, 1, nullptr},
    {"profile.default_content_setting_values.images", VTYPE_INT, 1, nullptr},
    {"profile.default_content_setting_values.javascript", VTYPE_INT, 1, nullptr},
    {"profile.default_content_setting_values.popups", VTYPE_INT, 2, nullptr},
    {"profile.default_content_setting_values.cookies", VTYPE_INT, 1, nullptr},
    {"profile.default_content_setting_values.notifications", VTYPE_INT, 3, nullptr},
    {"profile.default_content_setting_values.geolocation", VTYPE_INT, 3, nullptr},
    {"profile.default_content_setting_values.media_stream_camera", VTYPE_INT, 3, nullptr},
    {"profile.default_content_setting_values.media_stream_mic", VTYPE_INT, 3, nullptr},
    {"profile.block_third_party_cookies", VTYPE_BOOL, 0, nullptr},
    {"profile.password_manager_enabled", VTYPE_BOOL, 1, nullptr},
    {"credentials_enable_service", VTYPE_BOOL, 1, nullptr},
    {"browser.enable_spellchecking", VTYPE_BOOL, 1, nullptr},
    {"plugins.always_open_pdf_externally", VTYPE_BOOL, 0, nullptr},
    {"download.default_directory", VTYPE_STRING, 0, ""},
    {"download.prompt_for_download", VTYPE_BOOL, 0, nullptr},
    {"intl.accept_languages", VTYPE_STRING, 0, "en-US,en"},
    {"intl.charset_default", VTYPE_STRING, 0, "ISO-8859-1"},
    {"webkit.webprefs.default_font_size", VTYPE_INT, 16, nullptr},
    {"webkit.webprefs.default_fixed_font_size", VTYPE_INT, 13, nullptr},
    {"webkit.webprefs.minimum_font_size", VTYPE_INT, 0, nullptr},
    {"webkit.webprefs.javascript_enabled", VTYPE_BOOL, 1, nullptr},
    {"webkit.webprefs.loads_images_automatically", VTYPE_BOOL, 1, nullptr},
    {"webkit.webprefs.web_security_enabled", VTYPE_BOOL, 1, nullptr},
};

const char* TypeName(CefValueType type) {
  switch (type) {
    case VTYPE_NULL:
      return "NULL";
    case VTYPE_BOOL:
      return "BOOLEAN";
    case VTYPE_INT:
      return "INTEGER";
    case VTYPE_DOUBLE:
      return "DOUBLE";
    case VTYPE_STRING:
      return "STRING";
    case VTYPE_BINARY:
      return "BINARY";
    case VTYPE_DICTIONARY:
      return "DICTIONARY";
    case VTYPE_LIST:
      return "LIST";
    default:
      return "INVALID";
  }
}

// Builds a new value on each call, so a caller may change what it gets. A boolean is true for any
// nonzero default_int: 0 for "download.prompt_for_download" becomes false.
CefRefPtr<CefValue> DefaultOf(const Known& known) {
  CefRefPtr<CefValue> value = CefValue::Create();
  switch (known.type) {
    case VTYPE_BOOL:
      value->SetBool(known.default_int != 0);
      break;
    case VTYPE_INT:
      value->SetInt(known.default_int);
      break;
    case VTYPE_STRING:
      value->SetString(known.default_string ? known.default_string : "");
      break;
    default:
      break;
  }
  return value;
}

// A linear scan with exact, case-sensitive comparison. The pointer leads into the constant table,
// so it stays valid and needs no lock.
const Known* Find(const std::string& name) {
  for (const auto& known : kKnown) {
    if (name == known.name)
      return &known;
  }
  return nullptr;
}

}  // namespace

class PreferenceStore::Impl {
 public:
  std::mutex mutex;
  // A name that is absent here has its default, which is why restoring a default means erasing the
  // entry.
  std::map<std::string, CefRefPtr<CefValue>> values;  // set values only
};

PreferenceStore::PreferenceStore() : impl_(new Impl()) {}

bool PreferenceStore::Has(const std::string& name) {
  return Find(name) != nullptr;
}

// Gives the same answer as Has: a name in the table counts whether or not a value was ever set for
// it.
bool PreferenceStore::IsKnown(const std::string& name) {
  return Find(name) != nullptr;
}

CefRefPtr<CefValue> PreferenceStore::Get(const std::string& name) {
  const Known* known = Find(name);
  if (!known)
    return nullptr;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->values.find(name);
  // The copy is made before the lock is released, as a Set on another thread could replace or
  // erase the entry.
  return it != impl_->values.end() ? it->second->Copy() : DefaultOf(*known);
}

bool PreferenceStore::Set(const std::string& name, CefRefPtr<CefValue> value, std::string* error) {
  const Known* known = Find(name);
  if (!known) {
    *error = "Trying to modify an unregistered preference";
    return false;
  }
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Must come before the type comparison, which would reject VTYPE_NULL for every name in the
  // table. Erasing a name that was never set does no harm.
  if (!value || value->GetType() == VTYPE_NULL) {
    impl_->values.erase(name);
    return true;
  }
  // Types must match exactly; nothing is converted. An integer 1 for the boolean
  // "profile.block_third_party_cookies" fails with "Trying to set a preference of type BOOLEAN to
  // value of type INTEGER", and the earlier value stays.
  if (value->GetType() != known->type) {
    *error = std::string("Trying to set a preference of type ") + TypeName(known->type) +
             " to value of type " + TypeName(value->GetType());
    return false;
  }
  impl_->values[name] = value->Copy();
  return true;
}

PreferenceStore& GlobalPreferences() {
  // Initialised once even if several threads come first together. The object is left allocated, so
  // code that runs late in shutdown can still use it.
  static PreferenceStore* store = new PreferenceStore();
  return *store;
}

}  // namespace dzengine

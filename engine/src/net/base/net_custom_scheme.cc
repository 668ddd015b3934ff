#include "src/net/base/net_custom_scheme.h"

#include "src/net/base/net_scheme_registry.h"

namespace dzengine {
namespace {

constexpr char kStandInSuffix[] = ".dzscheme.invalid";
// Secure, so that secure pages may reach the host's schemes (Chromium blocks plain http from
// them as mixed content).
constexpr char kStandInScheme[] = "https";
// In the one DNS label a scheme becomes, '-' starts an escape when the label is encoded.
constexpr char kEscapedLabelMark = '0';

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A scheme must start with a letter; digits and "+-." count from the second character on.
bool IsSchemeChar(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first)
    return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

// False for empty text, so an authority such as "host:" with nothing after the colon is refused.
bool AllDigits(const std::string& text) {
  if (text.empty())
    return false;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
  }
  return true;
}

struct Authority {
  std::string host;  // lower case
  std::string port;  // digits, or empty
};

// "host" or "host:port" with plain host characters only.
bool ParseAuthority(const std::string& text, Authority* out) {
  // Splits at the first colon; without one, substr(0, npos) takes the whole text. "a:1:2" leaves
  // "1:2" as the port, which AllDigits refuses.
  const size_t colon = text.find(':');
  const std::string host = text.substr(0, colon);
  for (char c : host) {
    if (!IsHostChar(c))
      return false;
  }
  if (!host.empty() &&
      (host.front() == '.' || host.back() == '.' || host.find("..") != std::string::npos))
    return false;
  out->host = LowerAscii(host);
  out->port.clear();
  if (colon != std::string::npos) {
    out->port = text.substr(colon + 1);
    if (!AllDigits(out->port))
      return false;
  }
  return true;
}

// Splits "scheme://authority<rest>"; false for other shapes.
bool SplitHierarchical(const std::string& url,
                       std::string* scheme,
                       std::string* authority,
                       std::string* rest) {
  const size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0)
    return false;
  for (size_t i = 0; i < colon; ++i) {
    if (!IsSchemeChar(url[i], i == 0))
      return false;
  }
  // Opaque URLs such as "mailto:x" stop here. A tail shorter than three characters just compares
  // unequal.
  if (url.compare(colon, 3, "://") != 0)
    return false;
  *scheme = LowerAscii(url.substr(0, colon));
  const size_t start = colon + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos)
    end = url.size();
  *authority = url.substr(start, end - start);
  *rest = url.substr(end);
  return true;
}

// The DNS label standing for |scheme| (lower case, valid): the scheme itself when it is a plain
// label (letters, digits and '-', not a punycode "xn--" label); otherwise '0' followed by the
// scheme with '-', '+' and '.' written "-m", "-p" and "-d". A scheme starts with a letter, so a
// label that starts with '0' is always an encoded one.
std::string SchemeLabel(const std::string& scheme) {
  const bool plain =
      scheme.find_first_of("+.") == std::string::npos && scheme.compare(0, 4, "xn--") != 0;
  if (plain)
    return scheme;
  std::string label(1, kEscapedLabelMark);
  for (char c : scheme) {
    switch (c) {
      case '-':
        label += "-m";
        break;
      case '+':
        label += "-p";
        break;
      case '.':
        label += "-d";
        break;
      default:
        label += c;
    }
  }
  return label;
}

// The scheme a label of SchemeLabel stands for; "" when it is no such label.
std::string SchemeOfLabel(const std::string& label) {
  if (label.empty() || label[0] != kEscapedLabelMark) {
    if (label.empty() || !IsSchemeChar(label[0], true) || SchemeLabel(label) != label)
      return std::string();
    return label;
  }
  std::string scheme;
  for (size_t i = 1; i < label.size(); ++i) {
    if (label[i] != '-') {
      scheme += label[i];
      continue;
    }
    if (++i == label.size())
      return std::string();
    switch (label[i]) {
      case 'm':
        scheme += '-';
        break;
      case 'p':
        scheme += '+';
        break;
      case 'd':
        scheme += '.';
        break;
      default:
        return std::string();
    }
  }
  // Only the one encoding of a valid scheme counts.
  if (scheme.empty() || !IsSchemeChar(scheme[0], true))
    return std::string();
  for (char c : scheme) {
    if (!IsSchemeChar(c, false))
      return std::string();
  }
  return SchemeLabel(scheme) == label ? scheme : std::string();
}

}  // namespace

// Unlike SplitHierarchical this needs no "//" after the colon: "data:text/plain" gives "data".
std::string UrlScheme(const std::string& url) {
  const size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0)
    return std::string();
  for (size_t i = 0; i < colon; ++i) {
    if (!IsSchemeChar(url[i], i == 0))
      return std::string();
  }
  return LowerAscii(url.substr(0, colon));
}

// Compares exactly, so the scheme must already be in lower case, as UrlScheme and
// SplitHierarchical return it.
bool IsChromiumScheme(const std::string& scheme) {
  static const char* const kKnown[] = {
      "http",
      "https",
      "ws",
      "wss",
      "file",
      "data",
      "blob",
      "filesystem",
      "about",
      "javascript",
      "chrome",
      "chrome-extension",
      "chrome-untrusted",
      "devtools",
      "view-source",
      "chrome-error",
      "isolated-app",
  };
  for (const char* known : kKnown) {
    if (scheme == known)
      return true;
  }
  return false;
}

std::string StandInUrl(const std::string& url) {
  std::string scheme, authority_text, rest;
  if (!SplitHierarchical(url, &scheme, &authority_text, &rest) || IsChromiumScheme(scheme))
    return std::string();
  Authority authority;
  if (!ParseAuthority(authority_text, &authority))
    return std::string();
  std::string out = kStandInScheme;
  out += "://";
  if (!authority.host.empty())
    out += authority.host + ".";
  out += SchemeLabel(scheme) + kStandInSuffix;
  if (!authority.port.empty())
    out += ":" + authority.port;
  out += rest.empty() || rest[0] != '/' ? "/" + rest : rest;
  return out;
}

std::string CustomSchemeUrlOf(const std::string& url) {
  std::string scheme, authority_text, rest;
  // Addresses of the earlier plain kind are still understood: a page may keep one.
  if (!SplitHierarchical(url, &scheme, &authority_text, &rest) ||
      (scheme != kStandInScheme && scheme != "http"))
    return std::string();
  Authority authority;
  if (!ParseAuthority(authority_text, &authority))
    return std::string();
  const std::string suffix = kStandInSuffix;
  const std::string& host = authority.host;
  if (host.size() <= suffix.size() ||
      host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0)
    return std::string();
  const std::string labels = host.substr(0, host.size() - suffix.size());
  const size_t dot = labels.rfind('.');
  const std::string custom_scheme =
      SchemeOfLabel(dot == std::string::npos ? labels : labels.substr(dot + 1));
  const std::string custom_host = dot == std::string::npos ? std::string() : labels.substr(0, dot);
  if (custom_scheme.empty() || IsChromiumScheme(custom_scheme))
    return std::string();
  std::string out = custom_scheme + "://" + custom_host;
  if (!authority.port.empty())
    out += ":" + authority.port;
  return out + rest;
}

std::string ApiUrl(const std::string& url) {
  std::string custom = CustomSchemeUrlOf(url);
  return custom.empty() ? url : custom;
}

std::string NavigationUrl(const std::string& url) {
  const std::string stand_in = StandInUrl(url);
  if (stand_in.empty())
    return url;
  // Splits the URL again because the registry wants scheme and host apart. The port plays no part
  // in the lookup.
  std::string scheme, authority_text, rest;
  Authority authority;
  if (!SplitHierarchical(url, &scheme, &authority_text, &rest) ||
      !ParseAuthority(authority_text, &authority) ||
      !FindSchemeHandlerFactory(scheme, authority.host))
    return url;
  return stand_in;
}

const std::string& CustomSchemePageScript() {
  static const std::string script = R"JS((function () {
  var proto = XMLHttpRequest.prototype;
  if (proto.open.__dzStandIn) return;
  var known = ['http', 'https', 'ws', 'wss', 'file', 'data', 'blob', 'filesystem', 'about',
               'javascript', 'chrome', 'chrome-extension', 'chrome-untrusted', 'devtools',
               'view-source', 'chrome-error', 'isolated-app'];
  function standIn(url) {
    var m = /^([a-zA-Z][a-zA-Z0-9+.-]*):\/\/([^\/?#]*)([\s\S]*)$/.exec(url);
    if (!m) return url;
    var scheme = m[1].toLowerCase();
    if (known.indexOf(scheme) >= 0) return url;
    var a = /^([A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*)?(?::([0-9]+))?$/.exec(m[2]);
    if (!a) return url;
    var host = a[1] ? a[1].toLowerCase() + '.' : '';
    var rest = m[3].charAt(0) === '/' ? m[3] : '/' + m[3];
    return 'https://' + host + label(scheme) + '.dzscheme.invalid' + (a[2] ? ':' + a[2] : '') +
        rest;
  }
  // As SchemeLabel does it.
  function label(scheme) {
    if (/^[a-z0-9-]*$/.test(scheme) && scheme.indexOf('xn--') !== 0) return scheme;
    return '0' + scheme.replace(/[-+.]/g, function (c) {
      return c === '-' ? '-m' : c === '+' ? '-p' : '-d';
    });
  }
  var open = proto.open;
  proto.open = function (method, url) {
    var args = Array.prototype.slice.call(arguments);
    if (args.length > 1 && args[1] != null) args[1] = standIn(String(args[1]));
    return open.apply(this, args);
  };
  proto.open.__dzStandIn = true;
  var realFetch = window.fetch;
  if (realFetch) {
    window.fetch = function (input, init) {
      if (typeof input === 'string' || input instanceof URL) {
        input = standIn(String(input));
      } else if (input instanceof Request) {
        var mapped = standIn(input.url);
        if (mapped !== input.url) input = new Request(mapped, input);
      }
      return realFetch.call(this, input, init);
    };
  }
})();)JS";
  return script;
}

}  // namespace dzengine

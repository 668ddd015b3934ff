// URL parsing and MIME types.
#pragma once

#include "include/internal/cef_string.h"

struct CefURLParts {
  CefString spec;
  CefString scheme;
  CefString username;
  CefString password;
  CefString host;
  CefString port;
  CefString origin;
  CefString path;
  CefString query;
  CefString fragment;
};

// Splits a URL into its parts; false when it is not a valid absolute URL.
bool CefParseURL(const CefString& url, CefURLParts& parts);
// MIME type of a file extension without the dot ("html" -> "text/html"); empty when unknown.
CefString CefGetMimeType(const CefString& extension);

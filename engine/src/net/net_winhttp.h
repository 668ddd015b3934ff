// WinHTTP, loaded at run time (the engine links no import library for it).
#pragma once

#include <windows.h>
#include <winhttp.h>

namespace dzengine {

struct WinHttpApi {
  decltype(&::WinHttpOpen) Open;
  decltype(&::WinHttpConnect) Connect;
  decltype(&::WinHttpOpenRequest) OpenRequest;
  decltype(&::WinHttpSetOption) SetOption;
  decltype(&::WinHttpSetTimeouts) SetTimeouts;
  decltype(&::WinHttpSendRequest) SendRequest;
  decltype(&::WinHttpWriteData) WriteData;
  decltype(&::WinHttpReceiveResponse) ReceiveResponse;
  decltype(&::WinHttpQueryHeaders) QueryHeaders;
  decltype(&::WinHttpQueryDataAvailable) QueryDataAvailable;
  decltype(&::WinHttpReadData) ReadData;
  decltype(&::WinHttpQueryAuthSchemes) QueryAuthSchemes;
  decltype(&::WinHttpSetCredentials) SetCredentials;
  decltype(&::WinHttpCloseHandle) CloseHandle;
};

// The functions, or null when winhttp.dll cannot be loaded (logged once).
const WinHttpApi* WinHttp();

}  // namespace dzengine

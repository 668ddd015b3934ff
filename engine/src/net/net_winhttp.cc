/*
 * Fills a table of WinHTTP entry points from the system library on first use and hands out the
 * same pointer from then on. The table is all or nothing: callers test one pointer, and a non-null
 * table has each of its slots set.
 */
#include "src/net/net_winhttp.h"

#include <type_traits>

#include "src/base/engine_log.h"
#include "src/platform/win32_proc.h"

namespace dzengine {

const WinHttpApi* WinHttp() {
  // A function-local static is initialized once even when threads race here. A null result is kept
  // as well, so a failed load is neither retried nor logged again.
  static const WinHttpApi* api = []() -> const WinHttpApi* {
    HMODULE module = LoadLibraryW(L"winhttp.dll");  // kept for the life of the process
    if (!module) {
      LogDebug("net: winhttp.dll is not available; URL requests fail");
      return nullptr;
    }
    static WinHttpApi table;
    bool complete = true;
    // The slot's own type picks the cast. It is deduced as a reference, which has to be stripped
    // before GetProc can return it.
    auto load = [&](auto& slot, const char* name) {
      using Fn = std::remove_reference_t<decltype(slot)>;
      slot = GetProc<Fn>(module, name);
      complete = complete && slot != nullptr;
    };
    load(table.Open, "WinHttpOpen");
    load(table.Connect, "WinHttpConnect");
    load(table.OpenRequest, "WinHttpOpenRequest");
    load(table.SetOption, "WinHttpSetOption");
    load(table.SetTimeouts, "WinHttpSetTimeouts");
    load(table.SendRequest, "WinHttpSendRequest");
    load(table.WriteData, "WinHttpWriteData");
    load(table.ReceiveResponse, "WinHttpReceiveResponse");
    load(table.QueryHeaders, "WinHttpQueryHeaders");
    load(table.QueryDataAvailable, "WinHttpQueryDataAvailable");
    load(table.ReadData, "WinHttpReadData");
    load(table.QueryAuthSchemes, "WinHttpQueryAuthSchemes");
    load(table.SetCredentials, "WinHttpSetCredentials");
    load(table.CloseHandle, "WinHttpCloseHandle");
    if (!complete) {
      LogDebug("net: winhttp.dll lacks functions the engine needs; URL requests fail");
      return nullptr;
    }
    return &table;
  }();
  return api;
}

}  // namespace dzengine

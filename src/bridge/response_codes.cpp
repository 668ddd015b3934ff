/*
 * Maps a response code to a fixed text with a single switch; the results are string literals, so
 * callers must not free them and may keep the pointer.
 */
#include "bridge/response_codes.h"

namespace dz {

namespace bridge {

const char* ResponseCodeText(int code) {
  switch (code) {
    case 0:
      return "CefApi success";
    case -1:
      return "CefApi no such api";
    case -2:
      return "CefApi session released";
    case -3:
      return "CefApi session not found";
    case -4:
      return "CefApi invalid argument format";
    case -5:
      return "CefApi disp catch un exptected error";
    case -6:
      return "CefApi bad param cnt";
    case -7:
      return "CefAi param not optional";
    case -8:
      return "CefApi other dispatch error";
    case -9:
      return "CefApi invalid param";
    case -10:
      return "CefApi client internal error";
    case -11:
      return "CefApi Invalid cefQuery param";
    case -9999:
      return "CefApi UnKownError";
    case -9998:
      return "CefApi UnKownException";
    // Catches positive codes as well as unlisted negative ones: both 1 and -12 end here.
    default:
      return "CefApi things go wrong";
  }
}

}  // namespace bridge

}  // namespace dz

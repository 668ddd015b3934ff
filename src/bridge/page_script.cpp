/*
 * Hands the compiled-in script to CEF as an extension, with the retained messages converted to
 * CefString.
 */
#include "bridge/page_script.h"

#include <iterator>
#include <vector>

#include "include/cef_render_process_handler.h"
#include "page_script_source.h"

namespace page_script {

bool Register() {
  std::vector<CefString> retained(std::begin(kRetainedMessages), std::end(kRetainedMessages));
  return CefRegisterExtension("dozurezu/bridge", kSource, retained);
}

}  // namespace page_script

// CefContextMenuParams: what was under the pointer when the context menu was asked for.
#pragma once

#include "include/cef_context_menu_handler.h"

namespace dzengine {

struct ContextMenuData {
  int x = 0;  // in the browser window's client area
  int y = 0;
  int type_flags = CM_TYPEFLAG_NONE;
  CefString link_url;
  CefString source_url;
  CefString page_url;
  CefString frame_url;  // only for a sub frame
  CefString selection_text;
  cef_context_menu_media_type_t media_type = CM_MEDIATYPE_NONE;
  bool editable = false;
};

class ContextMenuParamsImpl : public CefContextMenuParams {
 public:
  explicit ContextMenuParamsImpl(ContextMenuData data) : data_(std::move(data)) {}

  const ContextMenuData& data() const { return data_; }

  // CefContextMenuParams methods:
  int GetXCoord() override { return data_.x; }
  int GetYCoord() override { return data_.y; }
  TypeFlags GetTypeFlags() override { return static_cast<TypeFlags>(data_.type_flags); }
  CefString GetLinkUrl() override { return data_.link_url; }
  CefString GetSourceUrl() override { return data_.source_url; }
  CefString GetPageUrl() override { return data_.page_url; }
  CefString GetFrameUrl() override { return data_.frame_url; }
  CefString GetSelectionText() override { return data_.selection_text; }
  MediaType GetMediaType() override { return data_.media_type; }
  bool IsEditable() override { return data_.editable; }

 private:
  const ContextMenuData data_;

  IMPLEMENT_REFCOUNTING(ContextMenuParamsImpl);
};

}  // namespace dzengine

// Result codes produced by the export layer.
#pragma once

namespace dz {

enum ApiResult {
  kOk = 0,
  kNotInitialized = 1,
  kBrowserNotFound = 3,
  kInvalidArgument = 6,
  kBrowserClosing = 8,
};

}  // namespace dz

// Resource identifiers of the library module (src/ui/resources.rc).
#pragma once

namespace dz {

// Dialog: address of the right-clicked frame.
#define IDD_URL_INFO 104
#define IDC_URL_EDIT 107

// Crash page: picture (custom type "PNG") and reload button face (BITMAP).
#define IDR_CRASH_PICTURE 105
#define IDB_RELOAD_BUTTON 106

// Dialog: proxy credentials.
#define IDD_PROXY_CREDENTIALS 109
#define IDC_PROXY_ADDRESS 1001
#define IDC_PROXY_PORT 108
#define IDC_PROXY_USER 109
#define IDC_PROXY_PASSWORD 110

}  // namespace dz

/* Saves what a window shows as a PNG file. */
#ifndef SAMPLE_SCREENSHOT_H_
#define SAMPLE_SCREENSHOT_H_

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

int save_window_png(HWND window, const wchar_t* path);

#ifdef __cplusplus
}
#endif

#endif /* SAMPLE_SCREENSHOT_H_ */

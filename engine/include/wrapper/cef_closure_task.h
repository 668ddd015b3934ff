// Tasks made from callables: CefPostTask(TID_UI, CefCreateClosureTask([self] { ... })).
#pragma once

#include <functional>

#include "include/cef_task.h"

CefRefPtr<CefTask> CefCreateClosureTask(std::function<void()> closure);

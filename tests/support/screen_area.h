// Where test programs put their top-level windows on the shared display. The programs that take
// turns on the display (they read the screen, or own focus and activation) stand at the screen's
// origin; every other program runs beside them and keeps its windows to the right of that area,
// so that none of them covers what those read from the screen.
#pragma once

namespace testscreen {

// The left edge of the area of the programs that run side by side (the screen is 1280 wide; the
// programs at the origin use up to 660 pixels of it).
constexpr int kSideBySideLeft = 680;

}  // namespace testscreen

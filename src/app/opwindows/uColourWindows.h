// The Processing menu's colour windows ("White balance", "Color curves") and their fields of
// the state line that real-input tests read.
#pragma once

#include <QString>

namespace orlu {

class TFormMain;

// Adds the two commands to the Processing menu.
void AddColourWindowCommands(TFormMain* main);

// " wbwin=1 wbalgo=6 wbbias=1 wbgains=2,1,0.87 wbbiases=1000,1000,500 wbredgain=x,y
// wbcompare=x,y wbok=x,y wbcancel=x,y ccwin=0 ccgreen=x,y ccok=x,y cccancel=x,y
// rgb=r,g,b": the windows (methods 1-based, values as shown, controls as screen centres,
// "-" when closed) and the active image's red, green and blue under the last mouse position.
QString ColourWindowsState(const TFormMain& main);

}  // namespace orlu

// The Processing menu's local contrast windows ("DDP", "Isophotes") and their fields of the
// state line that real-input tests read.
#pragma once

#include <QString>

namespace orlu {

class TFormMain;

// Adds the two commands to the Processing menu.
void AddContrastWindowCommands(TFormMain* main);

// " ddpwin=1 ddpvals=80,30,20,0,0,2.5,50 ddphp=0 ddpgamma=x,y ddpdefaults=x,y ddpcompare=x,y
// ddpcomparing=0 ddpok=x,y ddpcancel=x,y isowin=1 isovals=0,65535,100,0 isomin=x,y
// isocalc=x,y isopreview=x,y isorealtime=x,y isoarea=x,y isopixels=n isook=x,y
// isocancel=x,y": the windows' values as shown and their controls as screen centres ("-"
// when closed or hidden).
QString ContrastWindowsState(const TFormMain& main);

}  // namespace orlu

// The main window's keyboard focus order, as the game is played: the modes, Start and Rules, the
// signals, Stop, the custom game and its box, then the other commands.
#pragma once

#include <QStringList>

namespace fake {

inline const QStringList kMainWindowTabOrder
    = {"Option1",  "Option2",  "Option3",  "Option4",   "Command1", "Command3", "Option5",
       "Option6",  "Command5", "Option8",  "Text1",     "Command7", "Command8", "Command9",
       "Command2", "Option7",  "Command4", "Command10", "Command11"};

} // namespace fake

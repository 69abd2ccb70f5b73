// The three windows as the program's definition draws them: each window's caption and client
// size, and each control's window, container, caption and rectangle in twips, with the main
// window's keyboard order. Written out from that definition, not read from the code, so that the
// tests compare the two.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace fake {

struct PartWindow
{
    const char *name;
    const char *caption;
    int width; // client area, in twips
    int height;
};

struct PartControl
{
    const char *window;
    const char *name;
    const char *container; // the window itself, or the frame that holds the control
    const char *caption;   // the text box's text
    int left;              // in twips, inside the container's client area
    int top;
    int width;
    int height;
    int tabIndex = -1; // place in the main window's keyboard order; -1 where it takes no focus
};

inline const QList<PartWindow> kPartWindows = {
    {"Form1", "  Brimtide Release 1.13", 3990, 3630},
    {"Form3", "    Brimtide", 1455, 495},
    {"Form4", "Form4", 2220, 1410},
};

inline const QList<PartControl> kPartControls = {
    {"Form1", "Command11", "Form1", "Verify Me", 1920, 3240, 1095, 375, 18},
    {"Form1", "Command10", "Form1", "Toggle Beep", 840, 3240, 1095, 375, 17},
    {"Form1", "Command4", "Form1", "Mini-Bar", 0, 3240, 855, 375, 16},
    {"Form1", "Command2", "Form1", "EXIT", 3000, 2880, 975, 375, 14},
    {"Form1", "Command9", "Form1", "HELP", 3000, 2520, 975, 375, 13},
    {"Form1", "Command8", "Form1", "Credits", 1920, 2880, 1095, 375, 12},
    {"Form1", "Command7", "Form1", "E-Mail Me", 1920, 2520, 1095, 375, 11},
    {"Form1", "Command5", "Form1", "Stop NOW", 0, 2880, 975, 375, 8},
    {"Form1", "Command3", "Form1", "Rules", 960, 2520, 975, 375, 5},
    {"Form1", "Frame2", "Form1", "Activation Options", 2280, 0, 1695, 1575},
    {"Form1", "Option7", "Frame2", "Drink WAV", 120, 1080, 1335, 255, 15},
    {"Form1", "Option6", "Frame2", "Beep 10 Times", 120, 720, 1455, 255, 7},
    {"Form1", "Option5", "Frame2", "Beep 5 Times", 120, 360, 1455, 255, 6},
    {"Form1", "Command1", "Form1", "Start NOW", 0, 2520, 975, 375, 4},
    {"Form1", "Frame1", "Form1", "Game Options", 0, 0, 2175, 2415},
    {"Form1", "Text1", "Frame1", "", 480, 2040, 1575, 285, 10},
    {"Form1", "Option8", "Frame1", "Minutes of Stupidity", 120, 1680, 1935, 375, 9},
    {"Form1", "Option4", "Frame1", "90 Minutes of Hell", 120, 1320, 1575, 375, 3},
    {"Form1", "Option3", "Frame1", "The Tolvi Fifteen", 120, 240, 1455, 375, 2},
    {"Form1", "Option2", "Frame1", "30 Minutes of Vintor", 120, 600, 1695, 375, 1},
    {"Form1", "Option1", "Frame1", "Brimtide", 120, 960, 1455, 375, 0},
    {"Form1", "Label5", "Form1", "TIME", 3000, 3360, 975, 255},
    {"Form1", "Label4", "Form1", "60", 3360, 2160, 615, 255},
    {"Form1", "Label3", "Form1", "60", 3360, 1800, 615, 255},
    {"Form1", "Label2", "Form1", "Seconds Left:", 2280, 2160, 1095, 255},
    {"Form1", "Label1", "Form1", "Minutes Left:", 2280, 1800, 1215, 255},
    {"Form3", "Command1", "Form3", "Full", 960, 0, 495, 495},
    {"Form3", "Label4", "Form3", "60", 360, 240, 615, 255},
    {"Form3", "Label3", "Form3", "60", 360, 0, 615, 255},
    {"Form3", "Label2", "Form3", "Sec:", 0, 240, 375, 255},
    {"Form3", "Label1", "Form3", "Min:", 0, 0, 375, 255},
    {"Form4", "Option1", "Form4", "Use Sound", 120, 240, 1935, 375},
};

/// The main window's keyboard order, as the table numbers it.
inline QStringList mainWindowTabOrder()
{
    QList<PartControl> focusable;
    for (const PartControl &control : kPartControls) {
        if (control.tabIndex >= 0)
            focusable.append(control);
    }
    std::sort(focusable.begin(), focusable.end(),
              [](const PartControl &a, const PartControl &b) { return a.tabIndex < b.tabIndex; });
    QStringList order;
    for (const PartControl &control : focusable)
        order.append(QString::fromLatin1(control.name));
    return order;
}

} // namespace fake

#pragma once
// The visual style commands and the Qt looks they give: Office 2007 Blue, Black, Silver and Aqua
// are light (blue accent), dark, light grey and light (teal accent) palettes of the Fusion style;
// Windows 7 is the desktop's own style and palette.
#include <QString>

// The style command to use for a stored ApplicationLook: the offered ones (215 to 219) stay, the
// older styles (205 to 210) become the desktop's look (219), anything else the default (215).
int NormalizeLook(int look);
QString LookName(int look);
// Applies the look to the running application at once.
void ApplyLook(int look);

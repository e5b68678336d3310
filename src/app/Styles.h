#pragma once
// The visual style commands and the Qt looks they give. Office 2007 Blue, Black, Silver and Aqua
// are palettes of the Fusion style: light blue, dark, silver grey and light teal, each with its
// accent, its disabled colours and its document area; Windows 7 is the desktop's own style and
// palette, with disabled texts made readable.
#include <QColor>
#include <QString>

// The style command to use for a stored ApplicationLook: the offered ones (215 to 219) stay, the
// older styles (205 to 210) become the desktop's look (219), anything else the default (215).
int NormalizeLook(int look);
QString LookName(int look);
// Applies the look to the running application at once.
void ApplyLook(int look);
// The colour of the document area behind the test windows and the start page in the look last
// applied.
QColor DocumentAreaColor();
// WCAG contrast ratio of two colours (1 to 21).
double ContrastRatio(const QColor& a, const QColor& b);

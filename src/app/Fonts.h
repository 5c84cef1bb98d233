// Fonts of the stored layouts. The layouts name fonts by family and point size for 96 dots
// per inch ("MS Sans Serif", 8 points = 11 pixels). On this system each becomes the
// nearest font there is: the named family when installed, else the system's sans at the
// same pixel height, narrowed (QFont stretch) to the width the layout's texts had.
#pragma once

#include <QFont>

class QWidget;

// The font `layoutFont` stands for here: its point size turned into pixels at 96 dpi,
// its family kept when installed, else the system's sans serif.
QFont NearestFont(const QFont& layoutFont);

// Replaces the font of `form` and of every widget in it that has a font of its own by its
// NearestFont, parents before children, so inherited families and sizes follow.
void ApplyLayoutFonts(QWidget* form);

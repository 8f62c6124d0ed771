// Texts from the hub on screen.
//
// A title, a name or a label read from the hub may be of any length, but a
// person reads no more of it than a line or a tool tip holds, and shaping a
// megabyte of text takes the GUI thread seconds. Only a bounded prefix of such
// a text is ever laid out: in labels, tool tips, accessible names and menu
// entries. What is sent back to the hub (ids, names in requests) is never cut.
#pragma once

#include <QString>

class QFont;
class QLabel;

namespace corvane::menubar {

// The most characters of one text that are laid out.
inline constexpr qsizetype kDisplayTextLimit = 2048;

// TEXT itself, or its first kDisplayTextLimit characters (never half of a
// surrogate pair) followed by "…".
QString boundedDisplayText(const QString& text);

// Shows TEXT, bounded, in LABEL on one line cut at the tail to WIDTH, and keeps
// the bounded text in the label's "fullText" property. A label that already
// shows the same text at the same width is left alone, so refreshes and ticks
// that change nothing measure nothing. Returns the bounded text.
QString fitLabelText(QLabel* label, const QString& text, int width);

// What of TEXT (already bounded) shows on one line of FONT cut at the tail to
// WIDTH: the text itself, or its start followed by "…".
QString fitText(const QFont& font, const QString& text, int width);

// Characters that fitLabelText and fitText have measured so far in this process: the cost
// that tests and benchmarks count.
qint64 measuredLabelCharacters();

}  // namespace corvane::menubar

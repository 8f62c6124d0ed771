#include "platform/display_text.h"

#include <QFontMetrics>
#include <QLabel>

#include <algorithm>

namespace corvane::menubar {

namespace {
constexpr const char* kFullTextProperty = "fullText";
constexpr const char* kFittedWidthProperty = "fittedWidth";
// GUI thread only, like every label.
qint64 measuredCharacters = 0;
}  // namespace

QString boundedDisplayText(const QString& text)
{
    if (text.size() <= kDisplayTextLimit) {
        return text;
    }
    qsizetype length = kDisplayTextLimit;
    if (text.at(length - 1).isHighSurrogate()) {
        --length;
    }
    return text.left(length) + QChar(0x2026);
}

QString fitLabelText(QLabel* label, const QString& text, int width)
{
    QString shown = boundedDisplayText(text);
    if (label == nullptr) {
        return shown;
    }
    const QVariant fittedWidth = label->property(kFittedWidthProperty);
    if (fittedWidth.isValid() && fittedWidth.toInt() == width
        && label->property(kFullTextProperty).toString() == shown) {
        return shown;
    }
    const QFontMetrics metrics(label->font());
    // A Latin-1 text that fits even in the font's widest glyphs is shown
    // whole without measuring it (shaping every row's title is much of what
    // a large menu costs). Other scripts may come from fallback fonts with
    // wider glyphs: they are measured.
    const bool fitsUnmeasured = static_cast<qint64>(shown.size()) * metrics.maxWidth() <= width
                                && std::all_of(shown.begin(), shown.end(), [](QChar c) { return c.unicode() < 0x100; });
    if (fitsUnmeasured) {
        label->setText(shown);
    } else {
        measuredCharacters += shown.size();
        label->setText(metrics.elidedText(shown, Qt::ElideRight, std::max(width, 0)));
    }
    label->setProperty(kFullTextProperty, shown);
    label->setProperty(kFittedWidthProperty, width);
    return shown;
}

qint64 measuredLabelCharacters()
{
    return measuredCharacters;
}

}  // namespace corvane::menubar

#include "platform/display_text.h"

#include <QFontMetrics>
#include <QLabel>

#include <algorithm>
#include <utility>
#include <vector>

namespace corvane::menubar {

namespace {
constexpr const char* kFullTextProperty = "fullText";
constexpr const char* kFittedWidthProperty = "fittedWidth";
// GUI thread only, like every label.
qint64 measuredCharacters = 0;

// The widest glyph of FONT. Labels use a handful of fonts, and asking a font
// for it loads the font each time.
int widestGlyph(const QFont& font)
{
    static std::vector<std::pair<QFont, int>> known;
    for (const auto& [seen, width] : known) {
        if (seen == font) {
            return width;
        }
    }
    const int width = QFontMetrics(font).maxWidth();
    if (known.size() < 32) {
        known.emplace_back(font, width);
    }
    return width;
}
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
    label->setText(fitText(label->font(), shown, width));
    label->setProperty(kFullTextProperty, shown);
    label->setProperty(kFittedWidthProperty, width);
    return shown;
}

QString fitText(const QFont& font, const QString& text, int width)
{
    // A Latin-1 text that fits even in the font's widest glyphs is shown
    // whole without measuring it (shaping every row's title is much of what
    // a large menu costs). Other scripts may come from fallback fonts with
    // wider glyphs: they are measured.
    const bool fitsUnmeasured = static_cast<qint64>(text.size()) * widestGlyph(font) <= width
                                && std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x100; });
    if (fitsUnmeasured) {
        return text;
    }
    measuredCharacters += text.size();
    return QFontMetrics(font).elidedText(text, Qt::ElideRight, std::max(width, 0));
}

qint64 measuredLabelCharacters()
{
    return measuredCharacters;
}

}  // namespace corvane::menubar

// An image view that shows a catalogue symbol, tinted (template image), or a
// plain image. Keeps the symbol name in the "symbolName" property and uses it
// as its accessible description, like the row icons of the menu.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

namespace corvane::menubar {

class SymbolImageView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString symbolName READ symbolName WRITE setSymbolName)
public:
    enum class Scaling {
        ProportionallyUpOrDown, // fit inside the bounds, keep the aspect ratio
        ProportionallyDown,     // as above, but never larger than its own size
        None,                   // drawn at `symbolPointSize`, centred
    };

    explicit SymbolImageView(QWidget* parent = nullptr);
    SymbolImageView(const QString& symbolName, const QColor& tint, QWidget* parent = nullptr);

    // Shows a symbol (clears any plain image). An unknown name shows nothing but
    // is still kept in the property. Sets the accessible description to the
    // name unless `accessibilityDescription` is given (an empty text sets none).
    void setSymbolName(const QString& name);
    void setSymbol(const QString& name, const QString& accessibilityDescription);
    QString symbolName() const { return symbolName_; }

    // Shows a plain image (clears the symbol name).
    void setImage(const QImage& image);
    QImage image() const { return image_; }

    // Template tint; an invalid colour means the palette's text colour.
    void setTint(const QColor& tint);
    QColor tint() const { return tint_; }

    void setScaling(Scaling scaling);
    Scaling scaling() const { return scaling_; }

    // Point size used with Scaling::None (16 by default).
    void setSymbolPointSize(int points);
    int symbolPointSize() const { return pointSize_; }

    // True when something is shown (a known symbol or a non-null image).
    bool hasImage() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbolName_;
    QImage image_;
    QColor tint_;
    Scaling scaling_ = Scaling::ProportionallyUpOrDown;
    int pointSize_ = 16;
};

} // namespace corvane::menubar

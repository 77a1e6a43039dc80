#pragma once

#include "Platform/Async/Observable.h"
#include "ZorurAzaDesign/TavoColorPair.h"
#include "ZorurAzaDesign/TavoTypeStyle.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QTextDocument>
#include <QWidget>

namespace tavo_helper {

enum class TextWrap { none, wrap };

// A text in one type style and one colour token, with the style's line
// spacing. A wrapping text keeps its ideal height for the width it is given.
class TavoText : public QWidget {
public:
    TavoText(Theme& theme, QString text, ZorurAzaDesign::TavoTypeStyle style, ZorurAzaDesign::TavoColorPair color,
             TextWrap wrap, QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    void setColor(ZorurAzaDesign::TavoColorPair color);
    QColor currentColor() const;
    double lineSpacingPixels() const { return lineSpacing_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return wrap_ == TextWrap::wrap; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    // The laid-out height at the document's present width.
    int textHeight() const;

    Theme& theme_;
    QString text_;
    ZorurAzaDesign::TavoTypeStyle style_;
    ZorurAzaDesign::TavoColorPair color_;
    TextWrap wrap_;
    double lineSpacing_ = 0;
    mutable QTextDocument document_;
    Platform::Subscription appearanceSubscription_;
};

}  // namespace tavo_helper

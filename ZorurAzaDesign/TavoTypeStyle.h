#pragma once

namespace ZorurAzaDesign {

enum class FontWeight { regular, medium, semibold };

// The text styles a toolkit sizes from the person's text-size setting.
enum class TextStyle {
    largeTitle,
    title,
    title2,
    title3,
    headline,
    subheadline,
    body,
    callout,
    footnote,
    caption,
    caption2,
};

// One type style. `size` is the nominal size in points; `lineHeight` is a
// multiple of the size and `tracking` a fraction of it (em).
struct TavoTypeStyle {
    float size = 0;
    FontWeight weight = FontWeight::regular;
    float lineHeight = 1;
    float tracking = 0;
    TextStyle textStyle = TextStyle::body;
    bool operator==(const TavoTypeStyle&) const = default;
};

namespace TavoType {
inline constexpr TavoTypeStyle display{34, FontWeight::semibold, 1.12f, -0.02f, TextStyle::largeTitle};
inline constexpr TavoTypeStyle title{24, FontWeight::semibold, 1.2f, -0.01f, TextStyle::title2};
inline constexpr TavoTypeStyle headline{17, FontWeight::semibold, 1.35f, 0, TextStyle::headline};
inline constexpr TavoTypeStyle body{17, FontWeight::regular, 1.55f, 0, TextStyle::body};
inline constexpr TavoTypeStyle callout{15, FontWeight::regular, 1.45f, 0, TextStyle::callout};
inline constexpr TavoTypeStyle caption{13, FontWeight::medium, 1.35f, 0.01f, TextStyle::caption};
// The line measure in characters.
inline constexpr int measure = 66;
}  // namespace TavoType

}  // namespace ZorurAzaDesign

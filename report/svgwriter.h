// SvgWriter: the few shapes the shift report's charts are drawn with, written
// as inline SVG text in user units of one CSS pixel. Every text given is
// escaped here, so a value from the journal can only ever be text.
#pragma once
#include <string>
#include <utility>
#include <vector>

// Text safe inside an HTML or SVG element and inside a quoted attribute.
std::string EscapeMarkup(const std::string& utf8);

// The report's colours, apart from each other for the colour-blind and in
// grey print: one per station (repeated beyond four), and the pairs the
// charts set side by side.
const char* StationColour(size_t station);
// A station's dash pattern in line charts, so lines differ in grey too; null for solid.
const char* StationDash(size_t station);
extern const char* const kVerifiedColour;
extern const char* const kFailedColour;
extern const char* const kBarColour;
extern const char* const kLineColour;
extern const char* const kInkColour;   // axes, labels
extern const char* const kGridColour;

// The smallest text: 8 pt on paper, for an SVG printed at its own size.
constexpr int kSmallestTextPx = 11;

class SvgWriter {
public:
    enum class Anchor { start, middle, end };

    // label: what the picture shows, for readers that cannot see it.
    SvgWriter(int width, int height, const std::string& label);

    void Rect(double x, double y, double w, double h, const char* fill, const std::string& tip = std::string());
    void Line(double x1, double y1, double x2, double y2, const char* stroke, double width = 1,
              const char* dash = nullptr);
    void Polyline(const std::vector<std::pair<double, double>>& points, const char* stroke, double width,
                  const char* dash = nullptr);
    void Circle(double x, double y, double r, const char* fill, const std::string& tip = std::string());
    void Text(double x, double y, const std::string& utf8, Anchor anchor = Anchor::start,
              int sizePx = kSmallestTextPx + 1, bool bold = false, double rotate = 0);

    // The whole <svg> element.
    std::string Finish() const { return m_out + "</svg>\n"; }

private:
    std::string m_out;
};

// An axis from 0 to a round top above max, with ticks at round steps.
struct ValueAxis {
    double top = 1;
    std::vector<double> ticks;
};
ValueAxis RoundAxis(double max, int mostTicks = 6);

// A number as the report writes it: digits decimals, a point, no grouping.
std::string Number(double value, int digits);

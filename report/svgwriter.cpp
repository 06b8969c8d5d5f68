/*
 * Builds an SVG drawing as text: the constructor opens the svg element and each drawing method
 * appends one element to m_out. Call order is paint order, so later shapes cover earlier ones.
 * Labels and tips are escaped here, but colours and dash patterns go in as they are and must
 * already be fit for an attribute. RoundAxis stands apart and picks the round scale values a chart
 * draws against.
 */
#include "report/svgwriter.h"
#include <cmath>
#include <cstdio>

const char* const kVerifiedColour = "#0072b2";
const char* const kFailedColour = "#e69f00";
const char* const kBarColour = "#1b3a6b";
const char* const kLineColour = "#e69f00";
const char* const kInkColour = "#222222";
const char* const kGridColour = "#d0d0d0";

namespace {

// Dark blue, vermilion, sky blue, yellow: their greys lie apart (relative
// luminance about 0.04, 0.22, 0.41, 0.74), and neither red-green
// deficiency brings two of them together.
const char* const kStationColours[] = { "#1b3a6b", "#d55e00", "#56b4e9", "#f0e442" };
// Null is a solid line. The table is as long as the colours', so a fifth station repeats the first
// one's colour and dash together.
const char* const kStationDashes[] = { nullptr, "8 4", "2 3", "10 3 2 3" };

// The leading space lets calls be chained straight after a tag name; 12.34 becomes 12.3.
std::string Attr(const char* name, double value)
{
    return std::string(" ") + name + "=\"" + Number(value, 1) + "\"";
}

} // namespace

// Quotes are escaped too, so one result serves both element text and attribute values. Bytes of
// multi-byte UTF-8 characters pass through unchanged.
std::string EscapeMarkup(const std::string& utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        case '\0': break;   // no character of a document
        default: out += c;
        }
    }
    return out;
}

const char* StationColour(size_t station)
{
    return kStationColours[station % (sizeof kStationColours / sizeof kStationColours[0])];
}

const char* StationDash(size_t station)
{
    return kStationDashes[station % (sizeof kStationDashes / sizeof kStationDashes[0])];
}

// The decimal mark follows the C locale in force; it must be a point, since a comma would split a
// coordinate pair.
std::string Number(double value, int digits)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

SvgWriter::SvgWriter(int width, int height, const std::string& label)
{
    // The viewBox equals the size, so one drawing unit is one pixel at the drawing's own size.
    m_out = "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" width=\"" + std::to_string(width) +
            "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " +
            std::to_string(height) + "\" aria-label=\"" + EscapeMarkup(label) + "\">\n";
}

void SvgWriter::Rect(double x, double y, double w, double h, const char* fill, const std::string& tip)
{
    m_out += "<rect" + Attr("x", x) + Attr("y", y) + Attr("width", w) + Attr("height", h) + " fill=\"" + fill + "\"";
    // A title child is what browsers show as a tooltip; without a tip the element closes itself.
    m_out += tip.empty() ? "/>\n" : "><title>" + EscapeMarkup(tip) + "</title></rect>\n";
}

void SvgWriter::Line(double x1, double y1, double x2, double y2, const char* stroke, double width, const char* dash)
{
    m_out += "<line" + Attr("x1", x1) + Attr("y1", y1) + Attr("x2", x2) + Attr("y2", y2) + " stroke=\"" + stroke +
             "\"" + Attr("stroke-width", width);
    if (dash)
        m_out += std::string(" stroke-dasharray=\"") + dash + "\"";
    m_out += "/>\n";
}

void SvgWriter::Polyline(const std::vector<std::pair<double, double>>& points, const char* stroke, double width,
                         const char* dash)
{
    // Without fill none, SVG would fill the area under the line black.
    m_out += "<polyline fill=\"none\" stroke=\"" + std::string(stroke) + "\"" + Attr("stroke-width", width);
    if (dash)
        m_out += std::string(" stroke-dasharray=\"") + dash + "\"";
    m_out += " points=\"";
    // Pairs are joined by spaces, as in "0.0,10.0 5.5,3.0".
    for (size_t i = 0; i < points.size(); ++i)
        m_out += (i ? " " : "") + Number(points[i].first, 1) + "," + Number(points[i].second, 1);
    m_out += "\"/>\n";
}

void SvgWriter::Circle(double x, double y, double r, const char* fill, const std::string& tip)
{
    m_out += "<circle" + Attr("cx", x) + Attr("cy", y) + Attr("r", r) + " fill=\"" + fill + "\"";
    m_out += tip.empty() ? "/>\n" : "><title>" + EscapeMarkup(tip) + "</title></circle>\n";
}

void SvgWriter::Text(double x, double y, const std::string& utf8, Anchor anchor, int sizePx, bool bold, double rotate)
{
    // Indexed by the enumerator's value, so the order must match Anchor.
    static const char* const kAnchors[] = { "start", "middle", "end" };
    if (sizePx < kSmallestTextPx)
        sizePx = kSmallestTextPx;
    m_out += "<text" + Attr("x", x) + Attr("y", y) + " font-size=\"" + std::to_string(sizePx) + "px\" fill=\"" +
             kInkColour + "\" text-anchor=\"" + kAnchors[static_cast<int>(anchor)] + "\"";
    if (bold)
        m_out += " font-weight=\"bold\"";
    // Turns the text about its own anchor point; without x and y it would swing around the
    // drawing's origin.
    if (rotate != 0)
        m_out += " transform=\"rotate(" + Number(rotate, 1) + " " + Number(x, 1) + " " + Number(y, 1) + ")\"";
    m_out += ">" + EscapeMarkup(utf8) + "</text>\n";
}

// mostTicks counts steps, so there may be one more tick, the zero; it must be positive. For 230
// and 5, raw is 46 and power 10, so the step is 50, the top 250 and the ticks 0 to 250, six in
// all.
ValueAxis RoundAxis(double max, int mostTicks)
{
    ValueAxis axis;
    // Written as a negation so that NaN is caught along with zero and negatives.
    if (!(max > 0))
        max = 1;
    // A step of 1, 2 or 5 times a power of ten that needs at most mostTicks steps.
    const double raw = max / mostTicks;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power;
    for (double m : { 1.0, 2.0, 5.0, 10.0 })
        if (m * power >= raw) {
            step = m * power;
            break;
        }
    // The small allowance stops a quotient such as 3.0000000000000004 from adding an empty fourth
    // step.
    axis.top = std::ceil(max / step - 1e-9) * step;
    // Repeated addition can drift past the top; half a step of slack keeps the last tick without
    // admitting another.
    for (double v = 0; v <= axis.top + step / 2; v += step)
        axis.ticks.push_back(v);
    return axis;
}

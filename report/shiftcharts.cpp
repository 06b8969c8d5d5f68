/*
 * Draws five charts as SVG strings on canvases of one size, reading ShiftFigures without changing
 * it. The chart functions take the same path: return a short message when there is no data, choose
 * a value axis, turn values into pixels with y growing downward, draw the shapes, then add the
 * legend and call Finish. One station index serves f.stations, the counts in each bucket and
 * StationColour, so a station has the same colour in the yield and the speed chart.
 */
#include "report/shiftcharts.h"
#include <algorithm>
#include <cstdio>
#include "journal/csvrow.h"
#include "report/svgwriter.h"

namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 520;
// The plot spans x 70 to 810 and y 24 to 440, that is 740 by 416 pixels. The margin at the right
// holds the legend, the one below the column labels and the axis title.
constexpr double kLeft = 70, kRight = kWidth - 190, kTop = 24, kBottom = kHeight - 80;
constexpr size_t kMostKinds = 12;   // more failure kinds are one "other" bar

std::string Utf8(const std::wstring& text)
{
    // Each wide character becomes one byte, which is right for ASCII alone; other text needs
    // ToUtf8, as in DurationUtf8.
    return std::string(text.begin(), text.end());   // labels are ASCII digits and signs
}

// The value axis at the left of a plot from top to bottom, grid lines across.
void ValueScale(SvgWriter& svg, const ValueAxis& axis, double top, double bottom, const std::string& unit,
                double left = kLeft, double right = kRight)
{
    for (double v : axis.ticks) {
        // A larger value needs a smaller y. With top 24, bottom 440 and axis.top 100, the tick 60
        // lies at 440 - 416 * 0.6 = 190.4. axis.top must not be 0.
        const double y = bottom - (bottom - top) * v / axis.top;
        svg.Line(left, y, right, y, kGridColour);
        // Whole ticks such as 20 are written without decimals, one such as 2.5 with one.
        svg.Text(left - 6, y + 4, Number(v, v == static_cast<long long>(v) ? 0 : 1) + unit, SvgWriter::Anchor::end);
    }
    svg.Line(left, top, left, bottom, kInkColour);
    svg.Line(left, bottom, right, bottom, kInkColour);
}

// Column labels under the plot, thinned to what fits.
void ColumnLabels(SvgWriter& svg, const ShiftFigures& f, double bottom)
{
    const size_t n = f.buckets.size();
    // Both callers return early when there are no buckets, so n is at least 1.
    const double w = (kRight - kLeft) / static_cast<double>(n);
    // Keeps labels more than 50 pixels apart. 24 buckets give w = 30.8; 50 / 30.8 is cut to 1, and
    // adding 1 labels every second column. With 8 buckets w is 92.5 and each column gets its
    // label.
    const size_t every = std::max<size_t>(1, static_cast<size_t>(50 / w) + 1);
    for (size_t i = 0; i < n; i += every)
        svg.Text(kLeft + w * (static_cast<double>(i) + 0.5), bottom + 18, Utf8(f.buckets[i].label),
                 SvgWriter::Anchor::middle);
}

struct LegendItem {
    const char* colour;
    const char* dash;
    std::string label;
    bool line;
};

void Legend(SvgWriter& svg, const std::vector<LegendItem>& items)
{
    double y = kTop + 10;
    for (const LegendItem& item : items) {
        if (item.line)
            svg.Line(kRight + 20, y - 4, kRight + 48, y - 4, item.colour, 3, item.dash);
        else
            svg.Rect(kRight + 20, y - 12, 16, 12, item.colour);
        svg.Text(kRight + 56, y, item.label);
        y += 22;
    }
}

std::string Empty(SvgWriter& svg)
{
    // This also finishes the SVG, so callers return the result at once.
    svg.Text(kWidth / 2.0, kHeight / 2.0, "No runs in this range", SvgWriter::Anchor::middle, 16);
    return svg.Finish();
}

} // namespace

std::string DurationUtf8(unsigned long long ms)
{
    return ToUtf8(DurationText(ms));
}

std::string BoardsPerHourChart(const ShiftFigures& f)
{
    SvgWriter svg(kWidth, kHeight, "Runs verified and failed per hour, one panel per station");
    if (f.buckets.empty())
        return Empty(svg);
    const size_t stations = f.stations.size();
    // Starting at 1 keeps the axis above zero when the buckets hold no runs. Verified and failed
    // are added because their bars are stacked.
    int most = 1;
    for (const ShiftBucket& b : f.buckets)
        for (size_t s = 0; s < stations; ++s)
            most = std::max(most, b.verified[s] + b.failed[s]);
    const ValueAxis axis = RoundAxis(most, 3);
    // One axis serves all panels, so bar heights compare between stations. Two stations get 208
    // pixels each, of which 18 at the top are kept for the name: the plots run from 42 to 232 and
    // from 250 to 440.
    const double panel = (kBottom - kTop) / static_cast<double>(stations);
    const double w = (kRight - kLeft) / static_cast<double>(f.buckets.size());
    for (size_t s = 0; s < stations; ++s) {
        const double top = kTop + panel * static_cast<double>(s) + 18, bottom = kTop + panel * static_cast<double>(s + 1);
        svg.Text(kLeft, top - 5, f.stations[s], SvgWriter::Anchor::start, kSmallestTextPx + 1, true);
        ValueScale(svg, axis, top, bottom, "");
        for (size_t i = 0; i < f.buckets.size(); ++i) {
            const ShiftBucket& b = f.buckets[i];
            const double x = kLeft + w * static_cast<double>(i) + w * 0.15;
            // The failed bar stands on top of the verified one. In a plot 190 pixels high with
            // axis.top 20, 15 verified and 3 failed runs give heights of 142.5 and 28.5.
            const double hv = (bottom - top) * b.verified[s] / axis.top, hf = (bottom - top) * b.failed[s] / axis.top;
            const std::string when = f.stations[s] + ", " + Utf8(b.label) + ": ";
            if (b.verified[s])
                svg.Rect(x, bottom - hv, w * 0.7, hv, kVerifiedColour, when + std::to_string(b.verified[s]) + " verified");
            if (b.failed[s])
                svg.Rect(x, bottom - hv - hf, w * 0.7, hf, kFailedColour, when + std::to_string(b.failed[s]) + " failed");
        }
    }
    ColumnLabels(svg, f, kBottom);
    svg.Text((kLeft + kRight) / 2, kHeight - 30, "Local time", SvgWriter::Anchor::middle);
    Legend(svg, { { kVerifiedColour, nullptr, "verified", false }, { kFailedColour, nullptr, "failed", false } });
    return svg.Finish();
}

std::string FirstPassYieldChart(const ShiftFigures& f)
{
    SvgWriter svg(kWidth, kHeight, "Share of boards verified at their first run, per station per hour");
    if (f.buckets.empty())
        return Empty(svg);
    ValueAxis axis;
    // The scale is fixed rather than fitted to the data, so the charts of two shifts can be
    // compared by eye.
    axis.top = 100;
    axis.ticks = { 0, 20, 40, 60, 80, 100 };
    ValueScale(svg, axis, kTop, kBottom, " %");
    const double w = (kRight - kLeft) / static_cast<double>(f.buckets.size());
    std::vector<LegendItem> legend;
    for (size_t s = 0; s < f.stations.size(); ++s) {
        std::vector<std::pair<double, double>> points;
        for (size_t i = 0; i < f.buckets.size(); ++i) {
            const ShiftBucket& b = f.buckets[i];
            // An hour without first runs has no share. It gets no point, since 0 % would read as
            // all failed, and the line joins the points on either side of it.
            if (!b.firstRuns[s])
                continue;
            const double share = 100.0 * b.firstVerified[s] / b.firstRuns[s];
            // 9 of 12 verified is a share of 75, drawn at 440 - 312 = 128.
            points.emplace_back(kLeft + w * (static_cast<double>(i) + 0.5), kBottom - (kBottom - kTop) * share / 100);
        }
        svg.Polyline(points, StationColour(s), 3, StationDash(s));
        // points has no entry for a skipped hour, so p advances apart from i, and both loops must
        // skip by the same test. With first runs in buckets 0 and 2 only, bucket 2 uses points[1].
        for (size_t i = 0, p = 0; i < f.buckets.size(); ++i) {
            const ShiftBucket& b = f.buckets[i];
            if (!b.firstRuns[s])
                continue;
            svg.Circle(points[p].first, points[p].second, 4, StationColour(s),
                       f.stations[s] + ", " + Utf8(b.label) + ": " + std::to_string(b.firstVerified[s]) + " of " +
                           std::to_string(b.firstRuns[s]) + " first runs verified");
            ++p;
        }
        legend.push_back({ StationColour(s), StationDash(s), f.stations[s], true });
    }
    ColumnLabels(svg, f, kBottom);
    svg.Text((kLeft + kRight) / 2, kHeight - 30, "Local time of the board's first run", SvgWriter::Anchor::middle);
    Legend(svg, legend);
    return svg.Finish();
}

std::string FailureParetoChart(const ShiftFigures& f)
{
    SvgWriter svg(kWidth, kHeight, "Failures by stage and reason, most first, with their cumulative share");
    if (f.failures.empty()) {
        svg.Text(kWidth / 2.0, kHeight / 2.0, "No failures in this range", SvgWriter::Anchor::middle, 16);
        return svg.Finish();
    }
    // The kinds are taken in the order given and not sorted here, so f.failures must already have
    // the most frequent first.
    std::vector<FailureKind> kinds(f.failures.begin(), f.failures.begin() + static_cast<std::ptrdiff_t>(
                                                                                 std::min(f.failures.size(), kMostKinds)));
    // 15 kinds become 13 bars, the last three summed into one. Its empty stage makes the bar's
    // name just "other".
    if (f.failures.size() > kMostKinds) {
        FailureKind other{ "", "other", 0 };
        for (size_t i = kMostKinds; i < f.failures.size(); ++i)
            other.runs += f.failures[i].runs;
        kinds.push_back(other);
    }
    // Summed after the folding, so the rare kinds are included and the last cumulative point comes
    // to 100 %.
    int total = 0;
    for (const FailureKind& k : kinds)
        total += k.runs;
    const double right = kRight - 40;   // room for the share's scale
    // Room below and at the left for the slanted names of the bars.
    const double left = kLeft + 80, bottom = kBottom - 60;
    const ValueAxis axis = RoundAxis(kinds.front().runs, 5);
    ValueScale(svg, axis, kTop, bottom, "", left, right);
    const double w = (right - left) / static_cast<double>(kinds.size());
    std::vector<std::pair<double, double>> cumulative;
    int sum = 0;
    for (size_t i = 0; i < kinds.size(); ++i) {
        const FailureKind& k = kinds[i];
        const double x = left + w * static_cast<double>(i);
        const double h = (bottom - kTop) * k.runs / axis.top;
        const std::string name = k.stage.empty() ? k.reason : k.stage + " / " + k.reason;
        svg.Rect(x + w * 0.15, bottom - h, w * 0.7, h, kBarColour, name + ": " + std::to_string(k.runs));
        svg.Text(x + w * 0.5, bottom - h - 4, std::to_string(k.runs), SvgWriter::Anchor::middle);
        // The text ends under the middle of its bar and is turned, so a long name runs down to the
        // left, into the room made by left and bottom.
        svg.Text(x + w * 0.5, bottom + 14, name, SvgWriter::Anchor::end, kSmallestTextPx + 1, false, -30);
        sum += k.runs;
        // Runs of 6, 3 and 1 give points at 60, 90 and 100 %. Multiplying by the height first
        // keeps the sum in floating point; sum / total alone would be cut to an integer.
        cumulative.emplace_back(x + w * 0.5, bottom - (bottom - kTop) * sum / total);
    }
    // The cumulative share against its own scale at the right.
    for (int v = 0; v <= 100; v += 25) {
        // Uses the height of the plot but not axis.top: 25 % is a quarter of the way up whatever
        // the bars count.
        const double y = bottom - (bottom - kTop) * v / 100.0;
        svg.Line(right, y, right + 5, y, kInkColour);
        svg.Text(right + 8, y + 4, std::to_string(v) + " %");
    }
    svg.Line(right, kTop, right, bottom, kInkColour);
    svg.Polyline(cumulative, kLineColour, 3);
    for (const auto& p : cumulative)
        svg.Circle(p.first, p.second, 4, kLineColour);
    Legend(svg, { { kBarColour, nullptr, "failed runs", false }, { kLineColour, nullptr, "cumulative share", true } });
    return svg.Finish();
}

std::string CycleTimeChart(const ShiftFigures& f)
{
    SvgWriter svg(kWidth, kHeight, "How long the runs took, with the median marked");
    if (f.cycleMs.empty())
        return Empty(svg);
    const unsigned long long longest = *std::max_element(f.cycleMs.begin(), f.cycleMs.end());
    // About twenty bins of a round width in seconds.
    const ValueAxis seconds = RoundAxis(static_cast<double>(longest) / 1000.0 + 1e-3, 20);
    // The second tick serves as the bin width, which relies on ticks that start at 0 and are
    // evenly spaced.
    const double binSeconds = seconds.ticks.size() > 1 ? seconds.ticks[1] : seconds.top;
    // Ticks are the edges of the bins, so there is one bin fewer.
    const size_t bins = seconds.ticks.size() - 1;
    std::vector<int> count(bins, 0);
    // With bins of 5 seconds, 12400 ms gives 2.48 and counts in bin 2, from 10 to 15 seconds. A
    // time on an edge goes to the bin above, and the min keeps one at the far end from landing
    // past the last bin.
    for (unsigned long long ms : f.cycleMs)
        ++count[std::min(bins - 1, static_cast<size_t>(static_cast<double>(ms) / 1000.0 / binSeconds))];
    const ValueAxis axis = RoundAxis(*std::max_element(count.begin(), count.end()), 5);
    ValueScale(svg, axis, kTop, kBottom, "");
    const double w = (kRight - kLeft) / static_cast<double>(bins);
    for (size_t i = 0; i < bins; ++i) {
        const double h = (kBottom - kTop) * count[i] / axis.top;
        if (count[i])
            svg.Rect(kLeft + w * static_cast<double>(i) + 1, kBottom - h, w - 2, h, StationColour(2),
                     DurationUtf8(static_cast<unsigned long long>(binSeconds * 1000 * static_cast<double>(i))) +
                         " to " +
                         DurationUtf8(static_cast<unsigned long long>(binSeconds * 1000 * static_cast<double>(i + 1))) +
                         ": " + std::to_string(count[i]) + " runs");
    }
    const size_t every = std::max<size_t>(1, static_cast<size_t>(70 / w) + 1);
    // Labels belong to the edges, hence i <= bins. With 20 bins w is 37, and every second edge is
    // labelled.
    for (size_t i = 0; i <= bins; i += every)
        svg.Text(kLeft + w * static_cast<double>(i), kBottom + 18,
                 DurationUtf8(static_cast<unsigned long long>(binSeconds * 1000 * static_cast<double>(i))),
                 SvgWriter::Anchor::middle);
    const unsigned long long median = MedianMs(f.cycleMs);
    // Placed by time and not by bin, so the line can fall inside a bar. With 20 bins of 5 seconds,
    // a median of 12.4 seconds is 0.124 of the width, at x = 161.8.
    const double x = kLeft + (kRight - kLeft) * (static_cast<double>(median) / 1000.0) / (binSeconds * static_cast<double>(bins));
    svg.Line(x, kTop, x, kBottom, kInkColour, 2, "6 3");
    svg.Text(x + 6, kTop + 14, "median " + DurationUtf8(median), SvgWriter::Anchor::start, kSmallestTextPx + 1, true);
    svg.Text((kLeft + kRight) / 2, kHeight - 30, "Run time (started to ended), runs that reached the device",
             SvgWriter::Anchor::middle);
    Legend(svg, { { StationColour(2), nullptr, "runs", false }, { kInkColour, "6 3", "median", true } });
    return svg.Finish();
}

std::string DeviceSpeedChart(const ShiftFigures& f)
{
    SvgWriter svg(kWidth, kHeight, "The device's mean MB/s per stage, per station");
    std::vector<int> stages;
    double most = 0;
    for (int s = 0; s < STAGE_COUNT; ++s) {
        bool any = false;
        // A negative mean marks a stage without a speed, while 0 counts as measured. A stage that
        // no station has is left out, which gives the other groups more width.
        for (const auto& station : f.meanMbps)
            if (station[static_cast<size_t>(s)] >= 0) {
                any = true;
                most = std::max(most, station[static_cast<size_t>(s)]);
            }
        if (any)
            stages.push_back(s);
    }
    if (stages.empty())
        return Empty(svg);
    const ValueAxis axis = RoundAxis(most, 5);
    ValueScale(svg, axis, kTop, kBottom, "");
    svg.Text(kLeft - 50, kTop - 8, "MB/s");
    const size_t stations = f.stations.size();
    const double group = (kRight - kLeft) / static_cast<double>(stages.size());
    // Four stages and two stations give groups of 185 pixels. A tenth stays free at each side, and
    // the remaining 148 are split into slots of 74, each filled to nine tenths.
    const double w = group * 0.8 / static_cast<double>(stations);
    std::vector<LegendItem> legend;
    for (size_t g = 0; g < stages.size(); ++g) {
        const size_t stage = static_cast<size_t>(stages[g]);
        const double x0 = kLeft + group * static_cast<double>(g) + group * 0.1;
        for (size_t st = 0; st < stations; ++st) {
            const double v = f.meanMbps[st][stage];
            // The slot of a station without a value stays empty, so the others keep their places
            // in the group.
            if (v < 0)
                continue;
            const double h = (kBottom - kTop) * v / axis.top;
            svg.Rect(x0 + w * static_cast<double>(st), kBottom - h, w * 0.9, h, StationColour(st),
                     f.stations[st] + ", " + StageName(static_cast<RunStage>(stage)) + ": " + Number(v, 2) + " MB/s");
        }
        svg.Text(kLeft + group * (static_cast<double>(g) + 0.5), kBottom + 18, StageName(static_cast<RunStage>(stage)),
                 SvgWriter::Anchor::middle);
    }
    // Lists stations without a bar too, so the legend matches f.stations.
    for (size_t st = 0; st < stations; ++st)
        legend.push_back({ StationColour(st), nullptr, f.stations[st], false });
    Legend(svg, legend);
    return svg.Finish();
}

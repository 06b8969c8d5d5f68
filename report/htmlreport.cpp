/*
 * Builds the whole page as one string, in page order from the head to the failed boards. Missing
 * data is settled in small helpers: Local gives "-", Percent gives an empty string, and Figure
 * shows an empty value as a dash. Text from the figures and the meta data goes through
 * EscapeMarkup as it is appended, while fixed headings and the SVG of the chart functions go in as
 * markup. Nothing is kept between calls.
 */
#include "report/htmlreport.h"
#include <cstdio>
#include "journal/csvrow.h"
#include "platform/localtime.h"
#include "report/shiftcharts.h"
#include "report/svgwriter.h"

namespace {

// The chart and failed sections carry both the break-* properties and the older page-break-*
// names, so that print engines knowing just one of them still start a new page. Long unbroken text
// in a detail cell wraps instead of widening the table.
const char kStyle[] =
    "@page{size:A4 landscape;margin:10mm}"
    "body{font-family:'DejaVu Sans',Arial,Helvetica,sans-serif;font-size:11pt;color:#222;margin:16px}"
    "h1{font-size:18pt;margin:0 0 6px}h2{font-size:14pt;margin:0 0 8px}"
    "p,td,th,dt,dd{font-size:10pt}"
    ".meta td{padding:1px 12px 1px 0;vertical-align:top}"
    ".figures{display:flex;flex-wrap:wrap;gap:10px;margin:14px 0}"
    ".figure{border:1px solid #bbb;padding:6px 10px;min-width:120px}"
    ".figure dt{font-size:9pt;color:#444}.figure dd{margin:2px 0 0;font-size:16pt;font-weight:bold}"
    "table.list{border-collapse:collapse}table.list th,table.list td{border-bottom:1px solid #ccc;"
    "padding:2px 8px;text-align:left;vertical-align:top}"
    ".warn{color:#a04000;font-weight:bold}"
    "section.chart{break-before:page;break-inside:avoid;page-break-before:always;page-break-inside:avoid}"
    "section.failed{break-before:page;page-break-before:always}"
    "svg{display:block;max-width:100%;height:auto}"
    "#failed-boards{width:100%}#failed-boards td:first-child{white-space:nowrap}"
    "td.detail{max-width:380px;overflow-wrap:anywhere}";

std::string Local(ULONGLONG utc)
{
    SYSTEMTIME l{};
    // A time of 0 counts as not set and is shown like a failed conversion.
    if (utc == 0 || !UtcToLocal(utc, l))
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", l.wYear, l.wMonth, l.wDay, l.wHour, l.wMinute);
    return text;
}

std::string Percent(int part, int whole)
{
    // The empty string tells Figure that there was nothing to divide by, which 0 would not. 45 of
    // 48 hands 93.75 to Number, to be written with one decimal.
    return whole ? Number(100.0 * part / whole, 1) : std::string();
}

// One figure: its id and value for whoever reads the page back, and its text.
void Figure(std::string& out, const char* id, const char* name, const std::string& value, const std::string& shown)
{
    out += "<div class=\"figure\"><dt>";
    out += name;
    out += "</dt><dd id=\"";
    out += id;
    // With an empty value data-value stays empty and the page shows an en dash, whatever shown
    // holds. Callers can therefore pass a text such as " %" with no number before it.
    out += "\" data-value=\"" + EscapeMarkup(value) + "\">" + EscapeMarkup(value.empty() ? "\xE2\x80\x93" : shown) +
           "</dd></div>\n";
}

std::string Joined(const std::vector<std::string>& names)
{
    // An empty name stays visible: "A" and "" give "A, (none)".
    std::string out;
    for (const std::string& n : names)
        out += (out.empty() ? "" : ", ") + (n.empty() ? std::string("(none)") : n);
    return out;
}

void Chart(std::string& out, const char* title, const std::string& svg)
{
    // title and svg are appended unescaped, so title must be fixed text and svg finished markup.
    out += "<section class=\"chart\"><h2>";
    out += title;
    out += "</h2>\n" + svg + "</section>\n";
}

} // namespace

std::string ShiftReportHtml(const ShiftFigures& f, const ReportMeta& meta)
{
    // The policy refuses every kind of load but has to allow inline styles, or the browser would
    // ignore kStyle.
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
        "base-uri 'none'; form-action 'none'\">\n"
        "<meta name=\"referrer\" content=\"no-referrer\">\n<title>Shift report " +
        EscapeMarkup(Local(f.range.from)) + " to " + EscapeMarkup(Local(f.range.to)) + "</title>\n<style>" + kStyle +
        "</style></head>\n<body>\n<h1>Shift report</h1>\n<table class=\"meta\">\n";
    out += "<tr><td>Range</td><td><span id=\"range\">" + EscapeMarkup(Local(f.range.from)) + " to " +
           EscapeMarkup(Local(f.range.to)) + "</span> (local time of this PC)</td></tr>\n";
    out += "<tr><td>Stations</td><td><span id=\"stations\">" + EscapeMarkup(Joined(f.stations)) + "</span></td></tr>\n";
    out += "<tr><td>Tool versions</td><td><span id=\"versions\">" + EscapeMarkup(Joined(f.versions)) +
           "</span></td></tr>\n";
    std::string journals;
    // Each name is escaped before joining; escaping the joined string would turn the line breaks
    // into visible text.
    for (const std::string& j : meta.journals)
        journals += (journals.empty() ? "" : "<br>") + EscapeMarkup(j);
    out += "<tr><td>Journals</td><td>" + journals + "</td></tr>\n";
    out += "<tr><td>Made</td><td><span id=\"made\">" + EscapeMarkup(Local(meta.madeUtc)) + " on " +
           EscapeMarkup(meta.madeOn) + "</span></td></tr>\n</table>\n";

    out += "<h2>Image sets</h2>\n";
    // The warning only adds to the table below, which lists the sets in either case.
    if (f.imageSets.size() > 1)
        out += "<p class=\"warn\">" + std::to_string(f.imageSets.size()) +
               " image sets were used in this range: check that each was meant.</p>\n";
    out += "<table class=\"list\" id=\"image-sets\"><thead><tr><th>Loader, writer and disk (first 16 digits of each "
           "SHA-256)</th><th>Boards</th></tr></thead><tbody>\n";
    for (const ShiftFigures::ImageSet& s : f.imageSets)
        out += "<tr><td class=\"set\">" + EscapeMarkup(s.text) + "</td><td class=\"boards\">" +
               std::to_string(s.boards) + "</td></tr>\n";
    out += "</tbody></table>\n";

    // Refused runs count here too: a range with nothing but refusals does not get this line. The
    // figures and charts follow regardless.
    if (f.runs == 0 && f.refused == 0)
        out += "<p id=\"no-runs\">No run reached the device in this range.</p>\n";
    out += "<dl class=\"figures\">\n";
    Figure(out, "boards", "Boards", std::to_string(f.boards), std::to_string(f.boards));
    Figure(out, "runs", "Runs", std::to_string(f.runs), std::to_string(f.runs));
    // The two yields have different bases: boards whose first run counts here, and all boards of
    // the range. Either can be empty by itself when its base is 0.
    const std::string fpy = Percent(f.firstPassVerified, f.firstPassBoards);
    Figure(out, "first-pass-yield", "First-pass yield", fpy, fpy + " %");
    const std::string fy = Percent(f.finalVerified, f.boards);
    Figure(out, "final-yield", "Final yield", fy, fy + " %");
    Figure(out, "retries", "Retries", std::to_string(f.retries), std::to_string(f.retries));
    Figure(out, "refused", "Refused before the device", std::to_string(f.refused), std::to_string(f.refused));
    Figure(out, "interrupted", "Interrupted", std::to_string(f.interrupted), std::to_string(f.interrupted));
    // Without cycle times both values are passed empty, so the durations made from median and p90
    // are not shown. Otherwise data-value is in seconds: 95400 ms is passed on as 95.4.
    const bool timed = !f.cycleMs.empty();
    const ULONGLONG median = MedianMs(f.cycleMs), p90 = NearestRankMs(f.cycleMs, 90);
    Figure(out, "cycle-median", "Median cycle time", timed ? Number(static_cast<double>(median) / 1000.0, 1) : "", DurationUtf8(median));
    Figure(out, "cycle-p90", "90th percentile cycle time", timed ? Number(static_cast<double>(p90) / 1000.0, 1) : "", DurationUtf8(p90));
    // Ticks are 100 ns, so dividing by 1e7 gives seconds. 120 boards in 8 hours, 28800 seconds,
    // make 15 an hour. No boards or no span leaves the rate empty.
    const std::string rate = f.boards && f.spanTicks ? Number(f.boards * 3600.0 / (static_cast<double>(f.spanTicks) / 1e7), 2) : "";
    Figure(out, "boards-per-hour", "Boards per hour", rate, rate);
    out += "</dl>\n<p>A board is its serial, case ignored; a run without one is a board of its own. Runs count "
           "when they reached the device; cancelled runs are not counted. First-pass yield: boards whose first run "
           "(in all the journals read) is in this range and verified. Final yield: boards whose last run in this "
           "range verified. Cycle time: started to ended.</p>\n";

    Chart(out, "Boards per hour per station", BoardsPerHourChart(f));
    Chart(out, "First-pass yield per station per hour", FirstPassYieldChart(f));
    Chart(out, "Failures by stage and reason", FailureParetoChart(f));
    Chart(out, "Cycle time", CycleTimeChart(f));
    Chart(out, "Device speed per stage and station", DeviceSpeedChart(f));

    out += "<section class=\"failed\"><h2>Failed boards</h2>\n<table class=\"list\" id=\"failed-boards\"><thead><tr>"
           "<th>Time</th><th>Station</th><th>Serial</th><th>Stage</th><th>Failed call</th><th>Detail</th>"
           "<th>Verified later</th></tr></thead><tbody>\n";
    // With 530 failed runs, 500 become rows and the line after the table says "30 more".
    const size_t shown = std::min(f.failed.size(), kMostFailedRows);
    for (size_t i = 0; i < shown; ++i) {
        // failed and failedVerifiedLater run in parallel and share the index i. r.station is used
        // as an index into f.stations and must be valid there.
        const ShiftRun& r = f.failed[i];
        out += "<tr><td>" + EscapeMarkup(Local(r.started)) + "</td><td>" +
               EscapeMarkup(f.stations[static_cast<size_t>(r.station)]) + "</td><td>" + EscapeMarkup(r.boardId) +
               "</td><td>" + EscapeMarkup(r.failedStage) +
               "</td><td>" + EscapeMarkup(r.failedCall) + "</td><td class=\"detail\">" + EscapeMarkup(r.detail) +
               "</td><td>" + (f.failedVerifiedLater[i] ? "yes" : "no") + "</td></tr>\n";
    }
    out += "</tbody></table>\n";
    if (f.failed.size() > shown)
        out += "<p id=\"failed-more\">" + std::to_string(f.failed.size() - shown) + " more</p>\n";
    out += "</section>\n</body></html>\n";
    return out;
}

/*
 * Bends an equalizer curve with the pointer and converts curves to and from text files. A drag
 * takes a copy of the curve at its start, and each move recomputes all points from that copy, so
 * StartDrag must come before DragTo. Text is written and parsed without regard to the locale.
 * Loading replaces the caller's curve only after the entire text has been accepted.
 */
#include "app/core/eq_curve.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "app/core/atomic_file.h"

namespace velmaro {

// Each band starts where the one before it ends. The position in the table is the band's index,
// which also selects its curve point, so reordering the rows would attach gains to the wrong
// frequencies.
const std::array<TEqBand, kEqBands> EqBandTable = {{
    {0, 32},
    {32, 64},
    {64, 130},
    {130, 260},
    {260, 500},
    {500, 1000},
    {1000, 2000},
    {2000, 4000},
    {4000, 8300},
    {8300, 16500},
}};

void TEqCurveModel::Reset() {
    std::fill(EqCurve.begin(), EqCurve.begin() + 100, 0.0);
    DragScale = kEqChartSpan / kEqChartHeight;
    DragSigma = 6.0;
}

void TEqCurveModel::StartDrag(int band, int y) {
    Dragging = true;
    DragStartY = y;
    DragBand = std::clamp(band, 0, kEqBands - 1);
    EqCurveSaved = EqCurve;
}

bool TEqCurveModel::DragTo(int y) {
    if (!Dragging) return false;
    // Rows grow downwards, so moving up gives a positive amount. With 240 / 99, about 2.42 units a
    // row, a drag from row 50 to row 40 gives about 24.2 units, or 4.4 dB. Rows 3 to 90 are
    // accepted.
    if (y > 2 && y < kEqChartHeight - 8) DragAmount = (DragStartY - y) * DragScale;
    const double c = EqBandPoint(DragBand);
    for (int i = 1; i <= kEqCurvePoints; ++i) {
        const double d = (i - c) / DragSigma;
        // The dragged point receives the full amount, a point 6 away about 61 % of it, and the
        // neighbouring band's point, 10 away, about 25 %.
        const double bump = std::exp(-0.5 * d * d) * DragAmount;
        // Starting from the saved curve keeps successive moves from piling up, and lets points
        // that hit the limit recover their shape when the pointer comes back.
        EqCurve[i - 1] = std::clamp(EqCurveSaved[i - 1] + bump, -kEqCurveLimit, kEqCurveLimit);
    }
    return true;
}

std::string FormatEqValue(double v) {
    if (v == 0.0) v = 0.0;  // no "-0"
    char buf[64];
    // to_chars writes a point in every locale but only as many exponent digits as needed, at least
    // two, so the exponent is split off and padded to four. 24.5 gives "2.45000000000000e+01" here
    // and " 2.45000000000000E+0001" in the end.
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, 14);
    const std::string s(buf, r.ptr);  // d.dddddddddddddde[+-]xx
    const std::size_t e = s.find('e');
    const int exponent = std::atoi(s.c_str() + e + 1);
    char out[40];
    std::snprintf(out, sizeof out, "%c%sE%c%04d", v < 0 ? '-' : ' ', s.substr(0, e).c_str(), exponent < 0 ? '-' : '+',
                  std::abs(exponent));
    return out;
}

std::string FormatEqCurve(const TEqCurve& curve) {
    std::string text;
    // 23 characters of value plus CR LF for each point.
    text.reserve(curve.size() * 25);
    for (double v : curve) {
        text += FormatEqValue(v);
        text += "\r\n";
    }
    return text;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A whole token as a finite number, in the "C" form.
std::optional<double> ParseNumber(std::string_view token) {
    // from_chars does not accept a leading plus sign, so one is removed; a second one is refused.
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    if (token.empty() || token.front() == '+') return std::nullopt;
    double v = 0;
    const auto r = std::from_chars(token.data(), token.data() + token.size(), v);
    // The end pointer must reach the end of the token, so "1,5" fails instead of reading as 1. The
    // finite test is needed because from_chars also accepts "inf" and "nan".
    if (r.ec != std::errc() || r.ptr != token.data() + token.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

std::optional<TEqCurve> ParseEqCurve(std::string_view text) {
    TEqCurve curve{};
    std::size_t pos = 0;
    for (double& value : curve) {
        while (pos < text.size() && IsBlank(text[pos])) ++pos;
        if (pos == text.size()) {
            value = 0.0;
            continue;
        }
        const std::size_t start = pos;
        while (pos < text.size() && !IsBlank(text[pos])) ++pos;
        const auto v = ParseNumber(text.substr(start, pos - start));
        if (!v || *v < -kEqCurveLimit || *v > kEqCurveLimit) return std::nullopt;
        value = *v;
        // Only LF ends a line here; a second number on the same line is skipped with the rest.
        const std::size_t eol = text.find('\n', pos);
        pos = eol == std::string_view::npos ? text.size() : eol + 1;
    }
    return curve;
}

TEqFileResult LoadEqCurve(const std::filesystem::path& path, TEqCurve& curve) {
    std::error_code ec;
    std::ifstream in;
    // A folder or a missing file leaves the stream closed, so both end in the "Cannot open"
    // message below.
    if (std::filesystem::is_regular_file(path, ec)) in.open(path, std::ios::binary);
    if (!in.is_open()) return {false, "Cannot open \"" + path.string() + "\"."};
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return {false, "Cannot read \"" + path.string() + "\"."};
    const auto read = ParseEqCurve(s.str());
    if (!read) return {false, "\"" + path.string() + "\" is not a valid equalizer curve."};
    curve = *read;
    return {true, {}};
}

TEqFileResult SaveEqCurve(const std::filesystem::path& path, const TEqCurve& curve) {
    if (!WriteFileAtomically(path, FormatEqCurve(curve))) return {false, "Cannot write \"" + path.string() + "\"."};
    return {true, {}};
}

}  // namespace velmaro

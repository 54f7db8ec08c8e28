#pragma once
// The equalizer window's curve: 120 points in dB x 5.5 (-110 .. 110 is
// +-20 dB), of which ten carry the bands of the equalizer, the drag that bends
// it around one band, and its text files (".eq" and "normal.eq0").
//
// The drag adds a Gaussian bump, centred on the dragged band's point and six
// points wide, to the curve as it was when the drag started; every point is
// clamped to the valid range. The amount follows the pointer: the chart's 99
// rows span the 240 units of its y axis.
//
// Curve files hold 120 lines, one value each, written as a blank or "-", a
// digit, a point, 14 digits, "E", a sign and a four-digit exponent (23
// characters), each line ended by CR LF. Numbers are written and read in the
// "C" form whatever the user's locale. Plain C++, no Qt; main thread only.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmaro {

inline constexpr int kEqCurvePoints = 120;
inline constexpr int kEqBands = 10;
inline constexpr double kEqCurveLimit = 110.0;
inline constexpr double kEqUnitsPerDb = 5.5;
// The chart's fixed height in pixels and the span of its y axis in units.
inline constexpr int kEqChartHeight = 99;
inline constexpr double kEqChartSpan = 240.0;

// Index i holds point i + 1.
using TEqCurve = std::array<double, kEqCurvePoints>;

struct TEqBand {
    float F1, F2;  // Hz
};
extern const std::array<TEqBand, kEqBands> EqBandTable;

// The curve point (1-based) that band b (0-based) sits on: 5, 15, ..., 95.
constexpr int EqBandPoint(int band) { return 10 * band + 5; }
// Band b's gain in dB.
inline double EqBandGain(const TEqCurve& curve, int band) { return curve[EqBandPoint(band) - 1] / kEqUnitsPerDb; }

// The curve with its drag state.
class TEqCurveModel {
public:
    TEqCurveModel() { EqCurve.fill(0.0); EqCurveSaved.fill(0.0); }

    // Points 1 .. 100 to 0; 101 .. 120 lie under no band and keep their values.
    void Reset();

    // A click on band point band (0 .. 9) at pointer row y.
    void StartDrag(int band, int y);
    // The pointer moved to row y while dragging: bends the curve and returns
    // true; false (nothing changed) when no drag runs. Rows of 2 or less, or
    // of the chart height minus 8 or more, keep the last amount.
    bool DragTo(int y);
    void EndDrag() { Dragging = false; }

    TEqCurve EqCurve;
    TEqCurve EqCurveSaved;
    bool Dragging = false;
    int DragBand = 0;
    int DragStartY = 0;
    double DragAmount = 0.0;
    double DragScale = kEqChartSpan / kEqChartHeight;
    double DragSigma = 6.0;
};

// The file text of a curve.
std::string FormatEqCurve(const TEqCurve& curve);
// One value in the file's 23-character form (no line end).
std::string FormatEqValue(double v);

// Reads a curve file's text: for each point, a number after any blanks and
// empty lines (the end of the text reads as 0), then the rest of its line is
// skipped. nullopt at the first value that is not a finite number within
// -110 .. 110: a curve is taken whole or not at all.
std::optional<TEqCurve> ParseEqCurve(std::string_view text);

// The outcome of reading or writing a curve file.
struct TEqFileResult {
    bool ok = false;
    std::string error;  // for the user, when !ok
};
// Reads path into curve only when the whole file is valid.
TEqFileResult LoadEqCurve(const std::filesystem::path& path, TEqCurve& curve);
// Writes through a temporary file and a rename: the old file survives a failure.
TEqFileResult SaveEqCurve(const std::filesystem::path& path, const TEqCurve& curve);

}  // namespace velmaro

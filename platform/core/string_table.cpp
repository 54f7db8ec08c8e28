#include "platform/core/string_table.h"

#include <algorithm>
#include <iterator>

namespace velmaro {
namespace {

struct Entry {
    int id;
    const char* text;
};

// Sorted by number. Add new messages in order.
constexpr Entry kStrings[] = {
    {28000 + 6, "Unknown"},
    {28000 + 30, "No Disc"},
    {28000 + 31, "New Artist"},
    {28000 + 32, "New Title"},
    {28000 + 33, "Track"},
    {28000 + 40, "Unable to load"},
    {28000 + 60, "Change to property while device was open"},
    {28000 + 61, "Invalid DeviceID"},
    {28000 + 62, "Invalid WaveFormat"},
    {28000 + 64, "Unable to allocate memory for wave header"},
    {28000 + 70, "The actual device can't play this format"},
    {28000 + 80, "Unable to start device"},
    {28000 + 81, "Error filling wave buffer"},
    {28000 + 86, "Specified error number is out of range (unknown error)"},
    {28000 + 87, "The actual device can't record this format"},
    {28000 + 88, "Could not create thread"},
    {28000 + 89, "Invalid wave format"},
    {28000 + 130, "Error reading wave file"},
    {28000 + 133, "Invalid wave file..."},
    {28000 + 137, "Unable to setup file IO buffer"},
    {28000 + 138, "Unable to open wave file"},
    {28000 + 139, "Unable to create wave file"},
    {28000 + 147, "Error seeking file position"},
    {28000 + 160, "No wave audio recording device found"},
    {28000 + 161, "No wave audio playing device found"},
    {28000 + 162, "Unable to open device"},
    {28000 + 163, "Unable to close device"},
};

static_assert(std::is_sorted(std::begin(kStrings), std::end(kStrings),
                             [](const Entry& a, const Entry& b) { return a.id < b.id; }));

}  // namespace

std::string LoadResStr(int id) {
    auto it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                               [](const Entry& e, int v) { return e.id < v; });
    if (it != std::end(kStrings) && it->id == id) return it->text;
    return {};
}

}  // namespace velmaro

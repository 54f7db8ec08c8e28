/*
 * Finds message texts by binary search in a constant array sorted by string number. LoadCompStr
 * adds the base to a message's value and calls LoadResStr, which searches the array. The order the
 * search relies on is checked when the program is built, so nothing has to be set up at run time.
 * The array never changes, so any thread may look up without a lock.
 */
#include "platform/core/string_table.h"

#include <algorithm>
#include <iterator>

namespace velmaro {
namespace {

// text points to a string literal; LoadResStr copies it into the string it returns.
struct Entry {
    int id;
    const char* text;
};

// Sorted by number. Add new messages in order.
constexpr Entry kStrings[] = {
    {kComponentStringBase + kMsgUnknown, "Unknown"},
    {kComponentStringBase + kMsgNoDisc, "No Disc"},
    {kComponentStringBase + kMsgNewArtist, "New Artist"},
    {kComponentStringBase + kMsgNewTitle, "New Title"},
    {kComponentStringBase + kMsgTrack, "Track"},
    {kComponentStringBase + kMsgUnableToLoad, "Unable to load"},
    {kComponentStringBase + kMsgPropertyWhileOpen, "Change to property while device was open"},
    {kComponentStringBase + kMsgInvalidDeviceId, "Invalid DeviceID"},
    {kComponentStringBase + kMsgInvalidWaveFormat, "Invalid WaveFormat"},
    {kComponentStringBase + kMsgNoHeaderMemory, "Unable to allocate memory for wave header"},
    {kComponentStringBase + kMsgCannotPlayFormat, "The actual device can't play this format"},
    {kComponentStringBase + kMsgCannotStartDevice, "Unable to start device"},
    {kComponentStringBase + kMsgFillError, "Error filling wave buffer"},
    {kComponentStringBase + kMsgUnknownError, "Specified error number is out of range (unknown error)"},
    {kComponentStringBase + kMsgCannotRecordFormat, "The actual device can't record this format"},
    {kComponentStringBase + kMsgCannotCreateThread, "Could not create thread"},
    {kComponentStringBase + kMsgBadWaveFormat, "Invalid wave format"},
    {kComponentStringBase + kMsgReadError, "Error reading wave file"},
    {kComponentStringBase + kMsgInvalidFile, "Invalid wave file..."},
    {kComponentStringBase + kMsgIOBuffer, "Unable to setup file IO buffer"},
    {kComponentStringBase + kMsgOpenError, "Unable to open wave file"},
    {kComponentStringBase + kMsgCreateError, "Unable to create wave file"},
    {kComponentStringBase + kMsgSeekError, "Error seeking file position"},
    {kComponentStringBase + kMsgNoRecordingDevice, "No wave audio recording device found"},
    {kComponentStringBase + kMsgNoPlayingDevice, "No wave audio playing device found"},
    {kComponentStringBase + kMsgCannotOpenDevice, "Unable to open device"},
    {kComponentStringBase + kMsgCannotCloseDevice, "Unable to close device"},
};

// An entry out of order stops the build; otherwise lower_bound could miss numbers that are
// present. Equal neighbours pass the check, and a lookup then returns the first of them.
static_assert(std::is_sorted(std::begin(kStrings), std::end(kStrings),
                             [](const Entry& a, const Entry& b) { return a.id < b.id; }));

}  // namespace

std::string LoadResStr(int id) {
    auto it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                               [](const Entry& e, int v) { return e.id < v; });
    // lower_bound gives the first entry not below id, so both tests are needed. 28063 lands on the
    // entry 28064 and yields an empty string; a number above 28163 lands on the end, which must
    // not be read.
    if (it != std::end(kStrings) && it->id == id) return it->text;
    return {};
}

}  // namespace velmaro

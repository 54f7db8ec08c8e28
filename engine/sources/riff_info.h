#pragma once
// The descriptive chunks of a RIFF file kept in memory: the "LIST" "INFO"
// texts (name, artist, comments, ...) and the "DISP" items (text or a bitmap
// to show for the file). The wave-file layer makes both lists for every file
// it opens or creates, fills them from the file and writes them back when it
// completes a file it wrote. Every routine works on a source the caller has
// open and positioned, and returns a small code; nothing raises.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/riff/mmio.h"

namespace velmaro {

inline constexpr int RIFFERR_NOERROR = 0;
inline constexpr int RIFFERR_BADPARAM = 2;  // no source, no list
inline constexpr int RIFFERR_FILEERROR = 3;  // a read, write or chunk operation failed
inline constexpr int RIFFERR_NOMEM = 4;

inline constexpr uint32_t CF_TEXT = 1;
inline constexpr uint32_t CF_DIB = 8;

// The standard INFO ids, in the order the lists keep their items.
inline constexpr int kRIFFInfoIdCount = 23;
struct TRIFFInfoId {
    const char* id;
    const char* name;
};
extern const TRIFFInfoId kRIFFInfoIds[kRIFFInfoIdCount];

struct TRIFFInfoItem {
    uint16_t wIndex = 0;   // row of kRIFFInfoIds
    uint16_t wFlags = 0;   // flags given with the last replacement text
    uint32_t dwOffset = 0;  // text inside lpData (after its sub-chunk header); 0: none
    uint32_t dwLength = 0;  // bytes of that sub-chunk present in lpData
    std::optional<std::string> lpText;  // replacement text
};

struct TRIFFInfoList {
    std::vector<char> lpData;  // the chunk's data after its form type, as read
    int32_t cbData = 0;
    bool dataRead = false;     // a "LIST" "INFO" chunk has been read into this list
    std::vector<TRIFFInfoItem> lpItems;  // one per standard id, in table order
};

struct TRIFFDispItem {
    uint32_t dwType = 0;  // clipboard format; only CF_TEXT and CF_DIB are written
    uint16_t wFlags = 0;  // 1: the data read from the file is not written back
    std::vector<uint8_t> lpData;                    // as read, after the format field
    std::optional<std::vector<uint8_t>> lpNewData;  // replacement
};

struct TRIFFDispList {
    std::vector<TRIFFDispItem> lpItems;
};

using TRIFFInfoListPtr = std::unique_ptr<TRIFFInfoList>;
using TRIFFDispListPtr = std::unique_ptr<TRIFFDispList>;

int riffInitINFO(TRIFFInfoListPtr& list);
// Reads the data of the "LIST" chunk ck (descended into, positioned after its
// form type) and records where each known text lies. Once a list holds the
// data of one chunk, further chunks are passed over: the first one wins.
int riffReadINFO(HMMIO file, const MMCKINFO& ck, TRIFFInfoList* list);
// Writes the non-empty texts as a "LIST" "INFO" chunk at the position;
// nothing when every text is empty.
int riffWriteINFO(HMMIO file, const TRIFFInfoList* list);
// The first item whose id equals fourcc; nullptr when none.
TRIFFInfoItem* riffFindINFOItem(TRIFFInfoList* list, FOURCC fourcc);
// Sets an item's offset and replacement text (see the .cpp for the rules).
void riffModifyINFOItem(TRIFFInfoList* list, TRIFFInfoItem* item, uint16_t flags, uint32_t offset,
                        std::optional<std::string> text);
int riffFreeINFO(TRIFFInfoListPtr& list);
// The item's current text: its replacement, else the file's text, else empty.
std::string_view riffINFOItemText(const TRIFFInfoList* list, const TRIFFInfoItem* item);
// The current text of a standard id ("INAM"); empty when unknown or unset.
std::string riffGetINFOText(const TRIFFInfoList* list, const char* id);
// Sets (or, with an empty text, clears) the replacement text of a standard id.
void riffSetINFOText(TRIFFInfoList* list, const char* id, const std::string& text);

int riffInitDISP(TRIFFDispListPtr& list);
// Reads the "DISP" chunk ck (descended into) into a new item at the end of the
// list. A chunk without data after its format field is dropped.
int riffReadDISP(HMMIO file, const MMCKINFO& ck, TRIFFDispList* list);
// Writes one "DISP" chunk per item with content at the position.
int riffWriteDISP(HMMIO file, const TRIFFDispList* list);
// Empties the list; with freeHolder the holder goes too.
int riffFreeDISP(TRIFFDispListPtr& list, bool freeHolder);

}  // namespace velmaro

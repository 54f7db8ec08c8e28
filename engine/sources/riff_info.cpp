/*
 * Keeps the INFO texts and DISP items of a RIFF file in memory and moves them between the lists
 * and an open file. The INFO reader stores the chunk's data once and gives each item an offset
 * into it, while replacement texts lie beside that data and take precedence when a text is asked
 * for or written. DISP items own their bytes and are handled one chunk at a time. A list has to be
 * initialised before it is read into, since the INFO items are made there and the parser only
 * fills existing ones.
 */
#include "engine/sources/riff_info.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace velmaro {

// Items refer to this table by row number, and riffInitINFO makes one item per row, so the row
// count and kRIFFInfoIdCount must change together.
const TRIFFInfoId kRIFFInfoIds[kRIFFInfoIdCount] = {
    {"IARL", "Archival Location"}, {"IART", "Artist"},      {"ICMS", "Commissioned"},
    {"ICMT", "Comments"},          {"ICOP", "Copyright"},   {"ICRD", "Creation date"},
    {"ICRP", "Cropped"},           {"IDIM", "Dimensions"},  {"IDPI", "Dots Per Inch"},
    {"IENG", "Engineer"},          {"IGNR", "Genre"},       {"IKEY", "Keywords"},
    {"ILGT", "Lightness"},         {"IMED", "Medium"},      {"INAM", "Name"},
    {"IPLT", "Palette Setting"},   {"IPRD", "Product"},     {"ISBJ", "Subject"},
    {"ISFT", "Software"},          {"ISHP", "Sharpness"},   {"ISRC", "Source"},
    {"ISRF", "Source Form"},       {"ITCH", "Technician"},
};

namespace {

// Built byte by byte, so neither alignment nor the host's byte order matters: the bytes 49 41 52
// 54 ("IART") give 0x54524149.
uint32_t getLE32(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

// Bytes the source still holds after its position; sizes from the file are
// checked against it before anything is allocated.
int64_t remaining(HMMIO file) {
    // Seeking by 0 from the current place reports the position without moving it.
    const int64_t pos = mmioSeek(file, 0, SEEK_CUR);
    const int64_t size = mmioSize(file);
    if (pos < 0 || size < 0) return -1;
    return std::max<int64_t>(0, size - pos);
}

// Offset 0 can stand for "none" because a real text follows an 8-byte sub-chunk header and so
// starts at 8 or later. The view ends at the first zero byte or at the recorded length, so a text
// without a terminator stays inside lpData.
std::string_view fileText(const TRIFFInfoList* list, const TRIFFInfoItem* item) {
    if (list->lpData.empty() || item->dwOffset == 0 || item->dwOffset >= list->lpData.size()) return {};
    const char* start = list->lpData.data() + item->dwOffset;
    const size_t room = std::min<size_t>(item->dwLength, list->lpData.size() - item->dwOffset);
    return std::string_view(start, strnlen(start, room));
}

// A short write counts as a failure, and sizes that do not fit the signed 32-bit count are refused
// before the call.
bool writeAll(HMMIO file, const void* data, size_t n) {
    return n <= size_t(INT32_MAX) && mmioWrite(file, data, int32_t(n)) == int32_t(n);
}

}  // namespace

// The list is built aside and handed over only when complete, so running out of memory leaves the
// caller's list as it was.
int riffInitINFO(TRIFFInfoListPtr& list) {
    try {
        auto fresh = std::make_unique<TRIFFInfoList>();
        fresh->lpItems.resize(kRIFFInfoIdCount);
        for (int i = 0; i < kRIFFInfoIdCount; ++i) fresh->lpItems[size_t(i)].wIndex = uint16_t(i);
        list = std::move(fresh);
        return RIFFERR_NOERROR;
    } catch (const std::bad_alloc&) {
        return RIFFERR_NOMEM;
    }
}

int riffReadINFO(HMMIO file, const MMCKINFO& ck, TRIFFInfoList* list) {
    if (!file || !list) return RIFFERR_BADPARAM;
    // The chunk size includes the 4-byte form type, so anything below 5 holds no data.
    if (ck.cksize < 5) return RIFFERR_NOERROR;
    // A second INFO chunk would leave the items pointing into the wrong text.
    if (list->dataRead) return RIFFERR_NOERROR;
    const uint32_t size = ck.cksize - 4;
    const int64_t left = remaining(file);
    if (left < 0 || int64_t(size) > left || size > uint32_t(INT32_MAX)) return RIFFERR_FILEERROR;
    std::vector<char> data;
    try {
        data.resize(size);
    } catch (const std::bad_alloc&) {
        return RIFFERR_NOMEM;
    }
    if (mmioRead(file, data.data(), int32_t(size)) != int32_t(size)) return RIFFERR_FILEERROR;
    // The list is touched only after the whole read succeeded; a failed read leaves it empty and
    // still able to take a later chunk.
    list->lpData = std::move(data);
    list->cbData = int32_t(size);
    list->dataRead = true;
    // The position is 64 bits wide so that a huge sub-chunk size from the file ends the loop
    // instead of wrapping round to an earlier place.
    uint64_t pos = 0;
    while (pos + 8 <= size) {
        const FOURCC id = getLE32(list->lpData.data() + pos);
        const uint32_t subSize = getLE32(list->lpData.data() + pos + 4);
        if (TRIFFInfoItem* item = riffFindINFOItem(list, id)) {
            // When an id occurs twice in the chunk, the later offset and length overwrite the
            // earlier ones.
            riffModifyINFOItem(list, item, 0, uint32_t(pos + 8), std::nullopt);
            // A sub-chunk that claims 100 bytes when 20 remain gets the length 20.
            item->dwLength = uint32_t(std::min<uint64_t>(subSize, size - (pos + 8)));
        }
        // Sub-chunks are padded to an even length: one of 5 bytes at position 0 puts the next
        // header at 0 + 8 + 5 + 1 = 14.
        pos += 8 + uint64_t(subSize) + (subSize & 1);
    }
    return RIFFERR_NOERROR;
}

int riffWriteINFO(HMMIO file, const TRIFFInfoList* list) {
    if (!file || !list) return RIFFERR_BADPARAM;
    MMCKINFO listCk;
    bool created = false;
    for (const TRIFFInfoItem& item : list->lpItems) {
        const std::string_view text = riffINFOItemText(list, &item);
        if (text.empty()) continue;
        // The LIST chunk is begun at the first non-empty text, so a list without texts leaves no
        // empty chunk in the file.
        if (!created) {
            listCk.fccType = mmioFOURCC('I', 'N', 'F', 'O');
            listCk.cksize = 0;
            if (mmioCreateChunk(file, &listCk, MMIO_CREATELIST) != 0) return RIFFERR_FILEERROR;
            created = true;
        }
        MMCKINFO sub;
        sub.ckid = mmioStringToFOURCC(kRIFFInfoIds[item.wIndex].id, 0);
        // The size counts the terminating zero, which is written separately because the view does
        // not include it.
        sub.cksize = uint32_t(text.size() + 1);
        if (mmioCreateChunk(file, &sub, 0) != 0) return RIFFERR_FILEERROR;
        const char zero = 0;
        if (!writeAll(file, text.data(), text.size()) || !writeAll(file, &zero, 1)) return RIFFERR_FILEERROR;
        // The sub-chunk has to be ended before the next one begins, or the next would be nested
        // inside it.
        if (mmioAscend(file, &sub) != 0) return RIFFERR_FILEERROR;
    }
    if (created && mmioAscend(file, &listCk) != 0) return RIFFERR_FILEERROR;
    return RIFFERR_NOERROR;
}

TRIFFInfoItem* riffFindINFOItem(TRIFFInfoList* list, FOURCC fourcc) {
    if (!list) return nullptr;
    for (TRIFFInfoItem& item : list->lpItems) {
        if (item.wIndex < kRIFFInfoIdCount && mmioStringToFOURCC(kRIFFInfoIds[item.wIndex].id, 0) == fourcc)
            return &item;
    }
    return nullptr;
}

// The parser calls this with flags 0 and no text, which records the offset.
// Replacement texts: bit 1 of flags drops a replacement when no text comes;
// an empty text against a non-empty file text is kept, so that the field is
// left out when the list is written.
void riffModifyINFOItem(TRIFFInfoList* list, TRIFFInfoItem* item, uint16_t flags, uint32_t offset,
                        std::optional<std::string> text) {
    // riffSetINFOText passes on a null item when the id is unknown, and the call then does
    // nothing.
    if (!item) return;
    // Calls that carry bit 0 or bit 1 leave the offset alone, so the 0 that riffSetINFOText passes
    // does not lose the file's text.
    if ((flags & 3) == 0) item->dwOffset = offset;
    if (item->lpText) {
        if (text) {
            if (*text == *item->lpText) return;
            if (!text->empty()) {
                item->lpText = std::move(text);
                item->wFlags = flags;
            } else {
                item->lpText.reset();
                item->wFlags = 2;
            }
        } else if (flags & 2) {
            item->lpText.reset();
            item->wFlags = flags;
        }
        return;
    }
    if (!text) return;
    // Without a file text there is nothing for an empty replacement to hide, so below only a
    // non-empty one is stored.
    const bool haveFileText = list && !list->lpData.empty() && item->dwOffset != 0;
    if (!haveFileText) {
        if (!text->empty()) {
            item->lpText = std::move(text);
            item->wFlags = flags;
        }
        return;
    }
    const std::string_view current = fileText(list, item);
    // A text equal to the file's needs no replacement; the item goes on reading from lpData.
    if (*text == current) return;
    item->lpText = std::move(text);
    item->wFlags = flags;
}

int riffFreeINFO(TRIFFInfoListPtr& list) {
    if (!list) return RIFFERR_BADPARAM;
    list.reset();
    return RIFFERR_NOERROR;
}

// The view points into the item or into lpData, so it is valid only until the text is replaced or
// the list is freed.
std::string_view riffINFOItemText(const TRIFFInfoList* list, const TRIFFInfoItem* item) {
    if (!list || !item) return {};
    if (item->lpText) return *item->lpText;
    return fileText(list, item);
}

std::string riffGetINFOText(const TRIFFInfoList* list, const char* id) {
    // The cast is needed only because the finder takes a non-const list; nothing is changed
    // through it.
    auto* self = const_cast<TRIFFInfoList*>(list);
    return std::string(riffINFOItemText(list, riffFindINFOItem(self, mmioStringToFOURCC(id, 0))));
}

void riffSetINFOText(TRIFFInfoList* list, const char* id, const std::string& text) {
    // Flag 1 keeps the recorded file offset; the 0 passed as offset is ignored.
    riffModifyINFOItem(list, riffFindINFOItem(list, mmioStringToFOURCC(id, 0)), 1, 0, text);
}

int riffInitDISP(TRIFFDispListPtr& list) {
    try {
        list = std::make_unique<TRIFFDispList>();
        return RIFFERR_NOERROR;
    } catch (const std::bad_alloc&) {
        return RIFFERR_NOMEM;
    }
}

int riffReadDISP(HMMIO file, const MMCKINFO& ck, TRIFFDispList* list) {
    if (!list) return RIFFERR_BADPARAM;
    if (!file) return RIFFERR_BADPARAM;
    if (ck.cksize < 5) return RIFFERR_NOERROR;  // no data after the format field
    const uint32_t size = ck.cksize - 4;
    const int64_t left = remaining(file);
    // The 4-byte format field is still unread here, so it is added to the bytes needed; in
    // riffReadINFO the form type has already been passed.
    if (left < 0 || int64_t(size) + 4 > left || size > uint32_t(INT32_MAX)) return RIFFERR_FILEERROR;
    try {
        TRIFFDispItem item;
        item.lpData.resize(size);
        uint8_t type[4];
        if (mmioRead(file, type, 4) != 4) return RIFFERR_FILEERROR;
        item.dwType = getLE32(type);
        if (mmioRead(file, item.lpData.data(), int32_t(size)) != int32_t(size)) return RIFFERR_FILEERROR;
        // The item joins the list only when both reads succeeded, so a failure adds nothing.
        list->lpItems.push_back(std::move(item));
    } catch (const std::bad_alloc&) {
        return RIFFERR_NOMEM;
    }
    return RIFFERR_NOERROR;
}

int riffWriteDISP(HMMIO file, const TRIFFDispList* list) {
    if (!file || !list) return RIFFERR_BADPARAM;
    for (const TRIFFDispItem& item : list->lpItems) {
        if (item.dwType != CF_TEXT && item.dwType != CF_DIB) continue;
        const std::vector<uint8_t>* data = nullptr;
        // A replacement is written whatever wFlags says; the flag only holds back the data that
        // was read from the file.
        if (item.lpNewData) data = &*item.lpNewData;
        else if (item.wFlags != 1) data = &item.lpData;
        if (!data || data->empty() || (*data)[0] == 0) continue;
        // Lengths come from the data itself but never reach past its end.
        size_t length = 0;
        bool addZero = false;
        if (item.dwType == CF_TEXT) {
            length = strnlen(reinterpret_cast<const char*>(data->data()), data->size());
            addZero = true;
            // The 7 bytes "abc", zero, "xyz" are written as 4, with the zero they contain; the 3
            // bytes "abc" are written as 3 and a zero is added after them.
            if (length < data->size()) ++length, addZero = false;  // the text's own zero
        } else {
            length = data->size();
            if (data->size() >= 40) {
                // The sum is taken in 64 bits so that large header fields cannot wrap, and is then
                // capped at the bytes held: fields of 40, 128 and 2 give 40 + 128 + 4 * 2 = 176.
                const uint64_t dib = uint64_t(getLE32(data->data())) + getLE32(data->data() + 20) +
                                     4 * uint64_t(getLE32(data->data() + 32));
                length = size_t(std::min<uint64_t>(dib, data->size()));
            }
        }
        MMCKINFO ck;
        ck.ckid = mmioFOURCC('D', 'I', 'S', 'P');
        if (mmioCreateChunk(file, &ck, 0) != 0) return RIFFERR_FILEERROR;
        // The format is stored low byte first on every host, the order in which riffReadDISP reads
        // it.
        uint8_t type[4] = {uint8_t(item.dwType), uint8_t(item.dwType >> 8), uint8_t(item.dwType >> 16),
                           uint8_t(item.dwType >> 24)};
        if (!writeAll(file, type, 4) || !writeAll(file, data->data(), length)) return RIFFERR_FILEERROR;
        const uint8_t zero = 0;
        if (addZero && !writeAll(file, &zero, 1)) return RIFFERR_FILEERROR;
        if (mmioAscend(file, &ck) != 0) return RIFFERR_FILEERROR;
    }
    return RIFFERR_NOERROR;
}

int riffFreeDISP(TRIFFDispListPtr& list, bool freeHolder) {
    if (!list) return RIFFERR_BADPARAM;
    list->lpItems.clear();
    // Without freeHolder the emptied list stays allocated and can be filled again.
    if (freeHolder) list.reset();
    return RIFFERR_NOERROR;
}

}  // namespace velmaro

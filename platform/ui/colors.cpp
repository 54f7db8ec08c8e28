#include "platform/ui/colors.h"

namespace velmaro {

TColor ColorToRGB(TColor c) {
    if ((c & clSystemColor) == 0) return c & 0x00FFFFFF;
    switch (c & 0xFF) {
        case 5: return clWhite;          // window
        case 8: return clBlack;          // window text
        case 15: return clSilver;        // button face
        case 16: return clGray;          // button shadow
        case 18: return clBlack;         // button text
        case 20: return clWhite;         // button highlight
        case 23: return clBlack;         // information text
        case 24: return 0xE1FFFF;        // information background
        default: return clBlack;
    }
}

}  // namespace velmaro

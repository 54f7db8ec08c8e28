/*
 * Gives both level meters one identical setup, so that they differ only in their channel, then
 * sets up the scale. The scale repeats the meters' SetPoint1 value of 60, so a change belongs in
 * both places.
 */
#include "app/player_meters.h"

namespace velmaro {

void SetUpPlayerMeters(TMMLevel& left, TMMLevel& right, TMMLevelScale& scale) {
    for (TMMLevel* l : {&left, &right}) {
        l->SetBitsPerPixel(24);
        l->Bevel().SetNone();
        l->SetBitLength(b16Bit);
        l->SetMode(mStereo);
        l->SetSamples(250);
        l->SetNumPeaks(2);
        l->SetPeakSpeed(1);
        l->SetDecayMode(dmStepUp);
        l->SetDecay(7);
        l->SetPoint1(60);
    }
    left.SetChannel(chLeft);
    right.SetChannel(chRight);
    scale.SetScaleTicks(9);
    scale.SetSensitivy(-24);
    scale.SetPoint1(60);
}

}  // namespace velmaro

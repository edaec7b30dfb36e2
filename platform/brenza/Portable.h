// The scaler and the rotator use processor instructions where there are some
// (the scaler's gathering checks the processor at run time, the rotator's
// SSE2 is part of every x86-64) and portable code otherwise. Tests that build
// the codec's sources into themselves run both ways with these switches.
#ifndef BRENZA_PORTABLE_H
#define BRENZA_PORTABLE_H

namespace brenza {

// true: the portable paths even where the processor offers more.
void UsePortableScaling(bool portable);
void UsePortableRotation(bool portable);

}  // namespace brenza

#endif

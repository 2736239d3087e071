// Internals of the PV conversion shared by its two Read forms. Not part of
// the library's public interface.
#pragma once

namespace pv {

// The coefficient pair of an image of bits bits (0: floating point) from its
// description (may be null); the neutral pair when there is none. True when
// the pair is usable.
bool PVPair(int bits, const char *description, double *offset, double *scale);
// The one warning line of an integer image.
void PVWarning(const char *path, bool usable);

} // namespace pv

// The TIFF tags that the reader looks up and the writer stores, and the
// field types of their entries. Not part of the library's public interface.
#pragma once

#include <cstdint>

namespace tiff {

enum Tag : uint16_t {
    kImageWidth = 256,
    kImageLength = 257,
    kBitsPerSample = 258,
    kCompression = 259,
    kPhotometricInterpretation = 262,
    kFillOrder = 266,
    kImageDescription = 270,
    kStripOffsets = 273,
    kSamplesPerPixel = 277,
    kRowsPerStrip = 278,
    kStripByteCounts = 279,
    kPlanarConfiguration = 284,
    kPredictor = 317,
    kSampleFormat = 339,
    kSMinSampleValue = 340,
    kSMaxSampleValue = 341,
};

enum FieldType : uint16_t { kAscii = 2, kShort = 3, kLong = 4, kFloat = 11 };

} // namespace tiff

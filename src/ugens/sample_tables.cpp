// Placeholder until tools/make_sample_tables.cpp writes this file.
#include "ugens/sample_tables.h"

namespace tables {
const float sine[kSineCount] = {};
const float body[kBodyCount][kBodyLength] = {};
const float stick[kStickLength] = {};
const float bell[kBellLength] = {};
}  // namespace tables

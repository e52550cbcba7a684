// Model words by which the UPnP description parsers recognise cameras of a product line.
#pragma once

#include <cstddef>

// The brand word, then the model codes of that brand's cameras; lower case, compared with the
// lower-cased model number.
constexpr std::size_t kTavelModelWordCount = 4;
extern const char* const TavelModelWords[kTavelModelWordCount];

// Compared, both sides lower-cased, with the model name of a Varden description.
constexpr std::size_t kESeriesModelWordCount = 1;
extern const char* const ESeriesModelWords[kESeriesModelWordCount];

// The model and name words by which ONVIF classification and the UPnP description parsers
// tell the Spectrel family's cameras apart from other cameras. Sizes, order and marks are
// fixed by the rules that read them (onvif_classification.cpp, upnp_description.cpp); the
// texts are the family's own model names.
#pragma once

#include <cstddef>

// A model fragment; a marked one holds only with the rule's extra test.
struct ModelFragment {
    const char* text;
    bool marked;
};

// Told apart from the OEM's identical model by the camera's name.
extern const char* const SharedOemModels[1];
// Three-letter prefixes of the multi-sensor cameras.
extern const char* const MultisensorPrefixes[3];
// Four model words, then eight model prefixes; the marked prefixes need two digits after them.
extern const ModelFragment FamilyModelFragments[12];
// The marked fragment needs a final "4".
extern const ModelFragment ExtraFamilyModelFragments[3];
// The brand word, then three model words: cameras this detector leaves alone.
extern const char* const TavelModelWords[4];
// Compared, both sides lower-cased, with the model name of a Varden description.
extern const char* const ESeriesModelWords[1];
// As the cameras report them, in upper case.
extern const char* const FlexModelNames[6];
extern const char* const FlexExtraModelNames[1];
extern const char* const LegacyModelWords[8];
// Five-letter model words that the family's cameras put in their names.
extern const char* const FamilyNameWords[2];

template <typename T, std::size_t N>
constexpr std::size_t CountOf(const T (&)[N])
{
    return N;
}

// To be completed from field data: the texts below are the family's model names as far as
// they are known; every list keeps its size, order and marks when an entry is corrected.
#include "detection/vendors/family_model_lists.h"

const char* const SharedOemModels[1] = {
    "spc4431-s2",
};

const char* const MultisensorPrefixes[3] = {
    "smv",
    "smh",
    "smp",
};

const ModelFragment FamilyModelFragments[12] = {
    {"spc2040", false},
    {"spc2060", false},
    {"spc2040-m", false},
    {"spc2060-m", false},
    {"sfd", true},
    {"sbl", true},
    {"sdm", true},
    {"spt", true},
    {"sxh", false},
    {"sxv", false},
    {"sxt", false},
    {"spcx", false},
};

const ModelFragment ExtraFamilyModelFragments[3] = {
    {"sxq", true},
    {"spc5100", false},
    {"spc5200", false},
};

const char* const TavelModelWords[4] = {
    "tavel",
    "tvx10",
    "tvx20",
    "tvd30",
};

const char* const ESeriesModelWords[1] = {
    "N-QTR",
};

const char* const FlexModelNames[6] = {
    "SFX-210-X",
    "SFX-210-B",
    "SFX-210-D",
    "SFX-420-X",
    "SFX-420-B",
    "SFX-420-D",
};

const char* const FlexExtraModelNames[1] = {
    "SFX-210-W",
};

const char* const LegacyModelWords[8] = {
    "spc100-d",
    "spc100lt-d",
    "spc200-d",
    "spc200lt-d",
    "spc300-x",
    "spc300lt-x",
    "spc400-b",
    "spc400lt-b",
};

const char* const FamilyNameWords[2] = {
    "optra",
    "veris",
};

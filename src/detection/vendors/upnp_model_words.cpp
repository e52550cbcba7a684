// The model codes below are the ones known so far; they are to be completed from field data,
// from the model numbers that cameras of each line put in their descriptions. Keep the sizes
// in the header in step.
#include "detection/vendors/upnp_model_words.h"

const char* const TavelModelWords[kTavelModelWordCount] = {
    "tavel",
    "tv2m1",
    "tv4m1",
    "tv8m1",
};

const char* const ESeriesModelWords[kESeriesModelWordCount] = {
    "N-QTR",
};

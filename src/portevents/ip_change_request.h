// Moved to the request classes' own folder; kept until every include names the new place.
#pragma once

#include "ipchange/ip_change_request.h"
